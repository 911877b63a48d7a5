/*
 * Replaces the global operator new and delete of the program with malloc and free, so that freed
 * blocks can be searched first. Creating a watch sets the thread's pointer to the secret and
 * zeroes its count, and destroying it clears the pointer. In between, each delete goes through
 * NoteFree, which adds one for a block that holds the text.
 */
#include "freedmemorywatch.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {

thread_local const char* tWatched = nullptr;
thread_local int tFreedHoldingSecret = 0;

void NoteFree(void* p) noexcept
{
    if (!p || !tWatched)
        return;
    // The usable size may exceed the size asked for, so slack at the block's end is searched too.
    const std::size_t n = malloc_usable_size(p);
    if (memmem(p, n, tWatched, std::strlen(tWatched)))
        ++tFreedHoldingSecret;
}

} // namespace

TFreedMemoryWatch::TFreedMemoryWatch(const char* Secret)
{
    tWatched = Secret;
    tFreedHoldingSecret = 0;
}

TFreedMemoryWatch::~TFreedMemoryWatch()
{
    tWatched = nullptr;
}

int TFreedMemoryWatch::Count() const
{
    return tFreedHoldingSecret;
}

void* operator new(std::size_t n)
{
    // malloc(0) may return null, which would look like a failure.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept
{
    NoteFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
