#pragma once
// Looks into every block the watching thread frees: the test executable that
// links freedmemorywatch.cpp has its global operator new and delete replaced
// by plain malloc and free that, during a watch, count the freed blocks that
// still hold a secret. A secret must be wiped before its memory is freed.
class TFreedMemoryWatch {
public:
    // Secret must outlive the watch and should not live on the heap, so that
    // only copies made from it are found.
    explicit TFreedMemoryWatch(const char* Secret);
    ~TFreedMemoryWatch();
    TFreedMemoryWatch(const TFreedMemoryWatch&) = delete;
    TFreedMemoryWatch& operator=(const TFreedMemoryWatch&) = delete;
    // Freed blocks seen holding the secret so far.
    int Count() const;
};
