#include "decodepipe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx {

namespace {

// A chunk: large enough that the hand-over costs nothing beside decoding
// it, small enough that a few stay in the cache.
constexpr std::size_t kChunk = std::size_t(256) << 10;
// The chunks queued at most.
constexpr std::size_t kQueued = 4;

// Copies into a chunk with streaming stores, which go past this core's
// cache: the chunk is read next on the worker's core, and a plain copy had
// to take each of its cache lines back from there first (a third of the
// reading thread's time went into the copy).
void CopyToChunk(char* To, const char* From, std::size_t Size)
{
#if defined(__SSE2__)
    while (Size > 0 && (reinterpret_cast<std::uintptr_t>(To) & 15) != 0) {
        *To++ = *From++;
        --Size;
    }
    for (; Size >= 64; Size -= 64, To += 64, From += 64)
        for (int i = 0; i < 64; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(To + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + i)));
#endif
    std::memcpy(To, From, Size);
}

// Makes the streaming stores seen before the chunk is handed over: they are
// not ordered with the lock's release by themselves.
void ChunkWritten()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace

TDecodePipe::TDecodePipe(TConsume Consume) : FConsume(std::move(Consume))
{
    FFill = NewChunk();
    FWorker = std::thread([this] { Run(); });
}

TDecodePipe::TChunk TDecodePipe::NewChunk()
{
    TChunk c;
    c.Data.reset(new char[kChunk]);
    return c;
}

TDecodePipe::~TDecodePipe()
{
    Discard();
}

void TDecodePipe::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWork.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty())
            return;
        TChunk chunk = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            FConsume({chunk.Data.get(), chunk.Size});
        } catch (...) {
            failure = std::current_exception();
        }
        chunk.Size = 0;
        lock.lock();
        FBusy = false;
        FSpare.push_back(std::move(chunk));
        if (failure) {
            FFailure = failure;
            FQueue.clear();
            FStop = true;
        }
        FDone.notify_one();
    }
}

void TDecodePipe::RaiseFailure(std::unique_lock<std::mutex>& Lock)
{
    if (!FFailure)
        return;
    const std::exception_ptr failure = FFailure;
    Lock.unlock();
    std::rethrow_exception(failure);
}

void TDecodePipe::Append(std::string_view Data)
{
    while (!Data.empty()) {
        const std::size_t n = std::min(Data.size(), kChunk - FFill.Size);
        CopyToChunk(FFill.Data.get() + FFill.Size, Data.data(), n);
        FFill.Size += n;
        Data.remove_prefix(n);
        if (FFill.Size == kChunk)
            Hand();
    }
}

void TDecodePipe::Hand()
{
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [this] { return FQueue.size() < kQueued || FFailure || FStop; });
    RaiseFailure(lock);
    if (FStop) {
        FFill.Size = 0;
        return;
    }
    ChunkWritten();
    FQueue.push_back(std::move(FFill));
    if (!FSpare.empty()) {
        FFill = std::move(FSpare.back());
        FSpare.pop_back();
    } else {
        FFill = NewChunk();
    }
    lock.unlock();
    FWork.notify_one();
}

void TDecodePipe::Drain()
{
    if (FFill.Size != 0)
        Hand();
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [this] { return (FQueue.empty() && !FBusy) || FFailure; });
    RaiseFailure(lock);
}

void TDecodePipe::Discard() noexcept
{
    {
        std::lock_guard lock(FMutex);
        FQueue.clear();
        FStop = true;
    }
    FWork.notify_one();
    if (FWorker.joinable())
        FWorker.join();
    FFailure = nullptr;
    FFill.Size = 0;
}

} // namespace qx
