#pragma once
// Compression for the socket tests: a relay on its own thread that speaks
// raw deflate (RFC 8054: window bits -15, a sync flush after each write) to
// the component and plain bytes to a scripted peer, so that the scripted
// conversations also run compressed. And the same deflate as a function,
// for scripts that write compressed bytes themselves.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Raw deflate of Text, ended by a sync flush, continuing the stream that
// State holds (one per direction of a conversation).
class DeflateWriter {
public:
    DeflateWriter();
    ~DeflateWriter();
    DeflateWriter(const DeflateWriter&) = delete;
    DeflateWriter& operator=(const DeflateWriter&) = delete;
    std::string operator()(const std::string& text);

private:
    void* FState;
};

// The reverse: inflates what a compressing component sent.
class DeflateReader {
public:
    DeflateReader();
    ~DeflateReader();
    DeflateReader(const DeflateReader&) = delete;
    DeflateReader& operator=(const DeflateReader&) = delete;
    // Appends the inflated bytes to out; false on a corrupt stream.
    bool operator()(const std::string& bytes, std::string& out);

private:
    void* FState;
};

// Accepts connections on 127.0.0.1 (port 0, see Port()) one after the
// other; each is relayed to 127.0.0.1:Target, inflating what the client
// sends and compressing what the target answers. With a COMPRESS command
// set, it first reads that line in clear and answers Reply before both
// directions are compressed. A close of either side is passed on.
class DeflateRelay {
public:
    explicit DeflateRelay(uint16_t target);
    ~DeflateRelay();
    DeflateRelay(const DeflateRelay&) = delete;
    DeflateRelay& operator=(const DeflateRelay&) = delete;

    void CompressOn(std::string command, std::string reply)
    {
        FCommand = std::move(command);
        FReply = std::move(reply);
    }
    void Start();
    uint16_t Port() const { return FPort; }
    // Bytes on the client's side of the relay, both directions, and the
    // inflated bytes the client sent.
    uint64_t WireBytes() const;
    std::string ClientText() const;
    // A corrupt stream from the client (the relay then closes).
    bool ClientStreamCorrupt() const;

private:
    void Run();
    void Serve(int client);

    uint16_t FTarget;
    uint16_t FPort = 0;
    int FListenFd = -1;
    int FStopPipe[2] = {-1, -1};
    std::string FCommand, FReply;
    std::thread FThread;
    mutable std::mutex FMutex;
    uint64_t FWire = 0;
    std::string FClientText;
    bool FCorrupt = false;
};
