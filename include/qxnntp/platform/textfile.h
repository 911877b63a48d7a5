#pragma once
// A text file read line by line, buffered. A line ends at LF or CR LF, which
// reading removes; a lone CR stays part of the line.
#include <string>
#include <vector>

namespace qx {

class TTextFile {
public:
    // EInOutError (with errno) when the file cannot be opened.
    explicit TTextFile(const std::string& fileName);
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    // False at the end of the file. EInOutError on a read failure.
    bool ReadLn(std::string& line);
    bool Eof();
    void Close();

private:
    bool Fill();

    int FFd = -1;
    std::vector<char> FBuf;
    size_t FPos = 0;
    size_t FLen = 0;
    bool FAtEnd = false;
};

// Line-buffered text output, for files written line by line.
class TTextWriter {
public:
    // EInOutError when the file cannot be created (an existing one is replaced).
    explicit TTextWriter(const std::string& fileName);
    ~TTextWriter();
    TTextWriter(const TTextWriter&) = delete;
    TTextWriter& operator=(const TTextWriter&) = delete;

    void Write(const std::string& s);
    void WriteLn(const std::string& s) { Write(s); Write("\r\n"); }
    // Flushes and closes; EInOutError when the data could not be written.
    void Close();

private:
    void Flush();

    int FFd = -1;
    std::string FBuf;
};

} // namespace qx
