#include "decodepipe.h"

namespace qx {

namespace {

// A chunk: large enough that the hand-over costs nothing beside decoding
// it, small enough that a few stay in the cache.
constexpr std::size_t kChunk = std::size_t(256) << 10;
// The chunks queued at most.
constexpr std::size_t kQueued = 4;

} // namespace

TDecodePipe::TDecodePipe(TConsume Consume) : FConsume(std::move(Consume))
{
    FFill.reserve(kChunk);
    FWorker = std::thread([this] { Run(); });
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
        std::string chunk = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            FConsume(chunk);
        } catch (...) {
            failure = std::current_exception();
        }
        chunk.clear();
        lock.lock();
        FBusy = false;
        // A chunk grown far beyond the size (a huge line) is not kept.
        if (chunk.capacity() <= 2 * kChunk)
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
    FFill.append(Data);
    if (FFill.size() >= kChunk)
        Hand();
}

void TDecodePipe::Hand()
{
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [this] { return FQueue.size() < kQueued || FFailure || FStop; });
    RaiseFailure(lock);
    if (FStop) {
        FFill.clear();
        return;
    }
    FQueue.push_back(std::move(FFill));
    if (!FSpare.empty()) {
        FFill = std::move(FSpare.back());
        FSpare.pop_back();
    } else {
        FFill = std::string();
        FFill.reserve(kChunk);
    }
    lock.unlock();
    FWork.notify_one();
}

void TDecodePipe::Drain()
{
    if (!FFill.empty())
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
    FFill.clear();
}

} // namespace qx
