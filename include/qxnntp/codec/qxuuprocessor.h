#pragma once
// TQXUUProcessor: encodes a stream as base64 or uuencode lines, and decodes
// a base64 text file back into a file of bytes.
#include <qxnntp/platform/component.h>
#include <qxnntp/platform/stream.h>

#include <cstdint>
#include <string>

namespace qx {

enum UUMethods : uint8_t { uuMime = 0, uuCode = 1 };

class TQXUUProcessor : public TComponent {
public:
    explicit TQXUUProcessor(TComponent* AOwner);

    // Encodes source from its position to its end, one line per 45 bytes,
    // appended to DestinationStream, which it returns. Neither stream is
    // closed. Base64 lines carry "=" pads; uuencode lines start with their
    // length character and are followed by a closing "`" line. No header or
    // trailer lines. EWriteError when DestinationStream is not set.
    TStream* Encode(TStream& source);

    // Decodes the base64 text of InputFile into OutputFile, which it creates
    // or replaces. Both files are closed when it returns. EInOutError when a
    // file cannot be opened, created, read or written.
    void Decode();
    // Decode into a file the caller has made and keeps open, for a caller
    // that creates its files itself (exclusively, through no link): written
    // from its current position and left open; OutputFile is not used.
    void DecodeInto(int OutputHandle);

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    TStream* SourceStream() const { return FSourceStream; }
    void SetSourceStream(TStream* v) { FSourceStream = v; }
    TStream* DestinationStream() const { return FDestinationStream; }
    void SetDestinationStream(TStream* v) { FDestinationStream = v; }
    UUMethods Method() const { return FMethod; }
    void SetMethod(UUMethods v) { FMethod = v; }
    const std::string& InputFile() const { return FInputFile; }
    void SetInputFile(const std::string& v) { FInputFile = v; }
    const std::string& OutputFile() const { return FOutputFile; }
    void SetOutputFile(const std::string& v) { FOutputFile = v; }

private:
    std::string FFileName = "Attachment";
    TStream* FSourceStream = nullptr;
    TStream* FDestinationStream = nullptr;
    UUMethods FMethod = uuMime;
    std::string FInputFile;
    std::string FOutputFile;
    int FOutputHandle = -1; // set only while DecodeInto runs
    const char* FAlphabet = nullptr; // filled from Method by every Encode
};

} // namespace qx
