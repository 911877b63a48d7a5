#pragma once
// A stage of a large yEnc block's decoding on a thread of its own: the
// decoding of its data lines (with its CRC) on one, the writes of its bytes
// to the file on another, so that they overlap the reading of the article
// and each other rather than follow it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace qx {

// The thread that feeds it copies the data into chunks that go over a
// short queue to the worker, which hands each to Consume in order: memory stays
// at a few chunks whatever the block's size. What Consume touches belongs
// to the worker until Drain returns.
class TDecodePipe {
public:
    using TConsume = std::function<void(std::string_view)>;

    explicit TDecodePipe(TConsume Consume);
    // Discards what is queued (see Discard).
    ~TDecodePipe();
    TDecodePipe(const TDecodePipe&) = delete;
    TDecodePipe& operator=(const TDecodePipe&) = delete;

    // Copies Data for the worker, handing on a full chunk and waiting
    // while the queue is full. A failure of Consume is raised at the next
    // hand-over or Drain, and at every later one: nothing more is consumed
    // after it.
    void Append(std::string_view Data);
    // Waits until all that was appended has been consumed; raises a
    // failure of Consume as Append does.
    void Drain();
    // Drops the chunks not yet consumed, waits only for the one in hand and
    // ends the worker; a failure of Consume is forgotten. The pipe takes
    // nothing more after it.
    void Discard() noexcept;

private:
    void Run();
    void Hand();
    void RaiseFailure(std::unique_lock<std::mutex>& Lock);

    TConsume FConsume;
    std::mutex FMutex;
    std::condition_variable FWork; // a chunk queued, or the end
    std::condition_variable FDone; // a chunk consumed, or a failure
    // Bytes of a fixed room, so that they are written only by the copy.
    struct TChunk {
        std::unique_ptr<char[]> Data;
        std::size_t Size = 0;
    };
    static TChunk NewChunk();

    std::deque<TChunk> FQueue;
    std::vector<TChunk> FSpare; // consumed chunks, for reuse
    TChunk FFill;               // the chunk being filled
    bool FBusy = false;         // the worker holds a chunk
    bool FStop = false;
    std::exception_ptr FFailure;
    std::thread FWorker; // last: started once the rest is ready
};

} // namespace qx
