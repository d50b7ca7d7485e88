/*
 * Gets zeroed anonymous private pages from mmap for the queue's large rings and returns them with
 * munmap.
 */
#include "net/ring_pages.h"

#include <sys/mman.h>

void *ring_pages_allocate(size_t bytes)
{
    void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void ring_pages_release(void *pages, size_t bytes)
{
    munmap(pages, bytes);
}
