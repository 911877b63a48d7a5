#pragma once
/// @file
/// A text file read line by line, buffered. A line ends at LF or CR LF, which
/// reading removes; a lone CR stays part of the line.
#include <string>
#include <vector>

namespace qx {

/// A text file opened for reading line by line.
///
/// A last line without a line end is still a line; a file that ends with a
/// line end has no empty line after it.
class TTextFile {
public:
    /// Opens fileName for reading. EInOutError (with errno) when the file
    /// cannot be opened.
    explicit TTextFile(const std::string& fileName);
    /// Closes the file.
    ~TTextFile();
    /// Not copyable: the object owns the open file.
    ///@{
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;
    ///@}

    /// Reads the next line into line, without its line end. False at the end
    /// of the file (line is then empty). EInOutError on a read failure.
    bool ReadLn(std::string& line);
    /// Whether no line is left to read. It may read ahead to find out, so
    /// it raises EInOutError on a read failure too.
    bool Eof();
    /// Closes the file now rather than at destruction; a second call does
    /// nothing.
    void Close();

private:
    bool Fill();

    int FFd = -1;
    std::vector<char> FBuf;
    size_t FPos = 0;
    size_t FLen = 0;
    bool FAtEnd = false;
};

/// Line-buffered text output, for files written line by line.
///
/// The text is kept in a 64 KiB buffer and written when it is full and at
/// Close(). Failures are raised as EInOutError with the errno value; the
/// destructor closes too but cannot report, so code that must know that
/// the file is complete calls Close().
class TTextWriter {
public:
    /// Creates fileName for writing. EInOutError when the file cannot be
    /// created (an existing one is replaced).
    explicit TTextWriter(const std::string& fileName);
    /// Closes the file like Close(), dropping any failure.
    ~TTextWriter();
    /// Not copyable: the object owns the open file.
    ///@{
    TTextWriter(const TTextWriter&) = delete;
    TTextWriter& operator=(const TTextWriter&) = delete;
    ///@}

    /// Appends s as it is, with no line end; EInOutError when the buffer had
    /// to be written and that failed.
    void Write(const std::string& s);
    /// Appends s and a CR LF line end, as Write() does.
    void WriteLn(const std::string& s) { Write(s); Write("\r\n"); }
    /// Flushes and closes; EInOutError when the data could not be written.
    /// The file is closed also when it raises; a second call does nothing.
    void Close();

private:
    void Flush();

    int FFd = -1;
    std::string FBuf;
};

} // namespace qx
