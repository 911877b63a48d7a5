#pragma once
/// @file
/// TQXUUProcessor: encodes a stream as base64 or uuencode lines, and decodes
/// a base64 text file back into a file of bytes.
#include <qxnntp/platform/component.h>
#include <qxnntp/platform/stream.h>

#include <cstdint>
#include <string>

namespace qx {

/// The line encodings of TQXUUProcessor::Encode(): uuMime is base64 (MIME),
/// uuCode uuencode.
enum UUMethods : uint8_t { uuMime = 0, uuCode = 1 };

/// The attachment codec: base64 or uuencode lines from a stream, base64 text
/// back to bytes.
///
/// TQXNNTP owns one for decoding the base64 parts of articles and makes
/// another for each attachment it posts. The codec does no waiting and runs
/// no pump; it works on the caller's thread.
class TQXUUProcessor : public TComponent {
public:
    /// A codec owned by AOwner (nullptr: by the caller), with Method uuMime,
    /// FileName "Attachment" and no streams or files set.
    explicit TQXUUProcessor(TComponent* AOwner);

    /// Encodes source from its position to its end, one line per 45 bytes,
    /// appended to DestinationStream, which it returns. Neither stream is
    /// closed. Base64 lines carry "=" pads; uuencode lines start with their
    /// length character and are followed by a closing "`" line. No header or
    /// trailer lines. EWriteError when DestinationStream is not set.
    ///
    /// Every line ends with CR LF. EWriteError `Stream write error` also
    /// comes when DestinationStream takes fewer bytes than given; a read
    /// failure of source is raised after the whole blocks read before it
    /// have been written as lines.
    TStream* Encode(TStream& source);

    /// Decodes the base64 text of InputFile into OutputFile, which it creates
    /// or replaces. Both files are closed when it returns. EInOutError when a
    /// file cannot be opened, created, read or written.
    ///
    /// The message is the platform's, as in `I/O error 2: No such file or
    /// directory`; an OutputFile that is InputFile itself is refused before
    /// it is emptied, with `I/O error 22: the output file is the input
    /// file`. Lines of two characters or fewer and lines that start with
    /// "====" are skipped, characters that are no base64 data are passed
    /// over, and decoding ends after the line that holds a "=" pad; the
    /// rest of the file is not read.
    void Decode();
    /// Decode into a file the caller has made and keeps open, for a caller
    /// that creates its files itself (exclusively, through no link): written
    /// from its current position and left open; OutputFile is not used.
    void DecodeInto(int OutputHandle);

    /// A file name kept for the user, "Attachment" at first; no operation of
    /// the codec uses it.
    ///@{
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    ///@}
    /// A source stream kept for the user (nullptr at first); Encode() takes
    /// its source as an argument and does not use it. Not owned.
    ///@{
    TStream* SourceStream() const { return FSourceStream; }
    void SetSourceStream(TStream* v) { FSourceStream = v; }
    ///@}
    /// The stream Encode() appends its lines to (nullptr at first). Not
    /// owned: it must outlive every Encode() call.
    ///@{
    TStream* DestinationStream() const { return FDestinationStream; }
    void SetDestinationStream(TStream* v) { FDestinationStream = v; }
    ///@}
    /// The encoding of Encode(): uuMime (base64, the default) or uuCode.
    /// Decode() reads base64 whatever it is.
    ///@{
    UUMethods Method() const { return FMethod; }
    void SetMethod(UUMethods v) { FMethod = v; }
    ///@}
    /// The path of the base64 text that Decode() reads.
    ///@{
    const std::string& InputFile() const { return FInputFile; }
    void SetInputFile(const std::string& v) { FInputFile = v; }
    ///@}
    /// The path of the file that Decode() creates or replaces (mode 0644
    /// before the umask); DecodeInto() does not use it.
    ///@{
    const std::string& OutputFile() const { return FOutputFile; }
    void SetOutputFile(const std::string& v) { FOutputFile = v; }
    ///@}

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
