// Whole pages from the system for the event queue's large rings, returned to it on
// release: mmap on POSIX, VirtualAlloc on Windows.
#pragma once

#include <cstddef>

// Zeroed pages, or null when the system has none.
void *ring_pages_allocate(size_t bytes);
void ring_pages_release(void *pages, size_t bytes);
