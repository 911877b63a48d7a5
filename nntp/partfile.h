#pragma once
// The bytes of one attachment part, written in few large calls to the file
// just made for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>

namespace qx {

// The file is cut to the length written when it is closed, so that it never
// holds more than the part, whatever file it is given.
class TPartFile {
public:
    // Takes over the open descriptor Fd.
    explicit TPartFile(int Fd);
    ~TPartFile();
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    void Write(std::string_view Bytes);
    // The part says it holds Size bytes: room for them is taken ahead, so
    // that the file system need not find it block by block as they come.
    // Only a hint, and only up to a bound (a size is only a claim): the
    // file still ends where the bytes written end.
    void Reserve(uint64_t Size);
    // Writes what is buffered, cuts off what is left of the old text and
    // closes; EWriteError when any of it fails.
    void Close();

private:
    // Few, large writes: a part of many megabytes goes out in a few dozen
    // calls.
    static constexpr std::size_t kBufferSize = std::size_t(1) << 20;
    // Blocks of at least this size are written without the buffer.
    static constexpr std::size_t kDirectSize = std::size_t(1) << 16;
    // The most Reserve takes ahead.
    static constexpr uint64_t kReserveMax = uint64_t(64) << 20;

    void Flush();
    void WriteAll(const char* p, std::size_t n);

    int FFd = -1;
    bool FRegular = false;
    // Left uninitialised: a part of a few bytes must not cost clearing a
    // megabyte.
    std::unique_ptr<char[]> FBuf;
    std::size_t FLen = 0; // bytes buffered
    off_t FWritten = 0;   // bytes written to the file
};

} // namespace qx
