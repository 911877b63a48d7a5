#pragma once
// Byte streams. TFileStream buffers reads and writes, so writing a file
// line by line costs no system call per line.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Read and Write move up to count bytes and return how many moved; 0
    // from Read is the end of the stream. A file stream whose read fails
    // raises EInOutError instead.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Exactly count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
    // Copies count bytes from source (all of it from position 0 when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

// Open modes. fmCreate replaces an existing file.
enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // EFOpenError / EFCreateError when the file cannot be opened or made.
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    const std::string& FileName() const { return FFileName; }
    // Writes what is buffered; EWriteError on failure.
    void Flush();

private:
    void DropReadAhead();

    std::string FFileName;
    int FFd = -1;
    std::vector<char> FBuf;
    size_t FBufPos = 0;   // next byte to hand out (read mode)
    size_t FBufLen = 0;   // bytes in the buffer (read: read ahead; write: pending)
    bool FWriting = false; // the buffer holds pending writes
    int64_t FFilePos = 0; // the descriptor's offset
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

    const std::string& Data() const { return FData; }
    void SetData(std::string data)
    {
        FData = std::move(data);
        FPos = 0;
    }
    void Clear() { SetData({}); }

private:
    std::string FData;
    int64_t FPos = 0;
};

} // namespace qx
