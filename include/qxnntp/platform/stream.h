#pragma once
/// @file
/// Byte streams. TFileStream buffers reads and writes, so writing a file
/// line by line costs no system call per line.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

/// Where the offset of TStream::Seek() counts from: soBeginning from the
/// first byte, soCurrent from the current position, soEnd from the end.
enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

/// A sequence of bytes with a position, read and written from there.
///
/// The components take a TStream wherever they read or write a body
/// (article text, attachments, files to send); positions, sizes and counts
/// are in bytes. Descendants implement Read(), Write(), Seek() and Size().
class TStream {
public:
    virtual ~TStream() = default;
    /// Reads up to count bytes into buffer and returns how many it read; 0
    /// is the end of the stream. A file stream whose read fails raises
    /// EInOutError instead. Read and Write move the position past the bytes
    /// they moved; a count of 0 or less moves nothing.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    /// Writes up to count bytes from buffer at the position, growing the
    /// stream when it writes past the end, and returns how many it wrote
    /// (fewer than count only on a failure).
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    /// Moves the position to offset bytes from origin and returns the new
    /// position. Seek(0, TSeekOrigin::soCurrent) only asks for the position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    /// The length of the stream in bytes.
    virtual int64_t Size() = 0;

    /// The position in bytes from the start, where the next Read() or
    /// Write() begins.
    ///@{
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    ///@}

    /// Exactly count bytes, or EReadError / EWriteError. ReadBuffer reads
    /// them and raises EReadError "Stream read error" when the stream ends
    /// first; WriteBuffer writes them and raises EWriteError
    /// "Stream write error" when not all could be written. A count of 0 does
    /// nothing.
    ///@{
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    ///@}
    /// Writes all bytes of s, as WriteBuffer() does (EWriteError when not all
    /// of them could be written).
    void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
    /// Copies count bytes from source (all of it from position 0 when count is 0).
    /// Otherwise the bytes are read from source's position. Returns the number
    /// of bytes copied; EReadError when source ends before count bytes,
    /// EWriteError when this stream does not take them all.
    int64_t CopyFrom(TStream& source, int64_t count);
};

/// Open modes. fmCreate replaces an existing file.
///
/// A TFileStream is opened with exactly one of them.
enum TFileMode : unsigned {
    /// Opens an existing file for reading only.
    fmOpenRead = 0x0000,
    /// Opens an existing file for writing only; its content stays until
    /// overwritten.
    fmOpenWrite = 0x0001,
    /// Opens an existing file for reading and writing.
    fmOpenReadWrite = 0x0002,
    /// Makes the file, or empties an existing one, and opens it for reading
    /// and writing.
    fmCreate = 0xFF00,
};

/// A stream over a file, with a 64 KiB buffer for reads and writes.
///
/// Written bytes reach the file when the buffer is full and at Flush(),
/// Read(), Seek() (other than asking the position), Size() and
/// destruction. A write failure found by the destructor cannot be reported,
/// so code that must know calls Flush() before it frees the stream.
class TFileStream : public TStream {
public:
    /// Opens or makes fileName in mode, one of TFileMode. EFOpenError /
    /// EFCreateError when the file cannot be opened or made; the message
    /// names the file and the operating system's reason.
    TFileStream(const std::string& fileName, unsigned mode);
    /// Writes what is buffered (see the class notes) and closes the file.
    ~TFileStream() override;

    /// Reads up to count bytes; fewer only at the end of the file. Raises
    /// EInOutError with the errno value when the read fails, so that a
    /// folder or a broken disk does not pass for a short file.
    int64_t Read(void* buffer, int64_t count) override;
    /// Buffers the bytes; a write of 64 KiB or more goes straight to the
    /// file. A failed direct write shows as a short count; a failed write of
    /// buffered bytes raises EWriteError from the call that flushes them
    /// (this one, when the buffer is full).
    int64_t Write(const void* buffer, int64_t count) override;
    /// Moves the file position; a position the file cannot take (before the
    /// start) leaves it where it was, and that position is returned.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    /// The file's length, buffered bytes included (it flushes them, so it
    /// may raise EWriteError); 0 when the system cannot tell it.
    int64_t Size() override;

    /// The file name the stream was opened with, as given.
    const std::string& FileName() const { return FFileName; }
    /// Writes what is buffered; EWriteError on failure.
    /// The buffered bytes are dropped after a failure, not retried.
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

/// A stream held in memory, as one std::string.
///
/// It never fails: reads past the end give 0 bytes, and a write past the
/// end grows the data (a gap left by seeking beyond the end is filled with
/// zero bytes).
class TMemoryStream : public TStream {
public:
    /// Reads up to count bytes from the position; 0 at or past the end.
    int64_t Read(void* buffer, int64_t count) override;
    /// Writes all count bytes at the position, growing the data as needed,
    /// and returns count (0 for a count of 0 or less).
    int64_t Write(const void* buffer, int64_t count) override;
    /// Moves the position; a position before the start becomes 0, one past
    /// the end is kept.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

    /// The whole content, whatever the position. SetData replaces it and
    /// moves the position to 0.
    ///@{
    const std::string& Data() const { return FData; }
    void SetData(std::string data)
    {
        FData = std::move(data);
        FPos = 0;
    }
    ///@}
    /// Empties the stream and moves the position to 0.
    void Clear() { SetData({}); }

private:
    std::string FData;
    int64_t FPos = 0;
};

} // namespace qx
