#include "net/ring_pages.h"

#include <windows.h>

void *ring_pages_allocate(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void ring_pages_release(void *pages, size_t)
{
    VirtualFree(pages, 0, MEM_RELEASE); // a whole reservation goes back at once
}
