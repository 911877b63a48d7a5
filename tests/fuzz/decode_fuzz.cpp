// Fuzzes the base64 decoder: every input is decoded by the plain reference,
// by the streaming decoder with both kernels (whole, and in small pieces
// through a small buffer, so that long lines are decoded in parts), and by
// TQXUUProcessor::Decode through real files. All must agree byte for byte.
//
// The first input byte picks the buffer size and the piece sizes; the rest
// is the text. The same bytes, taken as a source, must also come back whole
// through Encode and the decoder, and both encoding kernels must agree.
#include "feeddecoder.h"
#include <qxnntp/codec/qxuuprocessor.h>
#include "referencedecode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace qx;

namespace {

struct TFiles {
    std::string Dir, In, Out;
    TFiles()
    {
        // Memory-backed when possible: a disk file replaced many thousand
        // times a second makes the file system flush on every close.
        char tmpl[] = "/dev/shm/codec-fuzz-XXXXXX";
        char fallback[] = "/tmp/codec-fuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made)
            made = ::mkdtemp(fallback);
        if (!made)
            std::abort();
        Dir = made;
        In = Dir + "/in.txt";
        Out = Dir + "/out.bin";
    }
    ~TFiles()
    {
        std::remove(In.c_str());
        std::remove(Out.c_str());
        ::rmdir(Dir.c_str());
    }
};

void Check(const std::string& got, const std::string& want, const char* what)
{
    if (got != want) {
        std::fprintf(stderr, "%s: %zu bytes decoded, the reference gives %zu\n", what, got.size(), want.size());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static TFiles files;
    const uint8_t control = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string want = ReferenceDecode(text);

    const size_t capacity = 16 + (control & 63) * 3;
    const uint32_t seed = control | 0x100u;
    for (auto kernel : {qxcodec::TKernel::Best, qxcodec::TKernel::Scalar}) {
        Check(FeedDecoder(text, text.size() + 16, kernel), want, "whole");
        Check(FeedDecoder(text, capacity, kernel, seed), want, "pieces");
    }

    TMemoryStream src, dst;
    src.SetData(text);
    TQXUUProcessor encoder(nullptr);
    encoder.SetDestinationStream(&dst);
    encoder.Encode(src);
    Check(FeedDecoder(dst.Data(), capacity, qxcodec::TKernel::Best, seed), text, "round trip");
    const size_t blocks = text.size() / qxcodec::kBlock;
    std::string fast(blocks * qxcodec::kMaxLine, '\0'), plain(fast);
    for (bool uu : {false, true}) {
        auto bytes = reinterpret_cast<const uint8_t*>(text.data());
        fast.resize(qxcodec::EncodeFullLines(bytes, blocks, fast.data(), uu, qxcodec::TKernel::Best));
        plain.resize(qxcodec::EncodeFullLines(bytes, blocks, plain.data(), uu, qxcodec::TKernel::Scalar));
        Check(fast, plain, "encoding kernels");
    }

    {
        std::ofstream f(files.In, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    TQXUUProcessor codec(nullptr);
    codec.SetInputFile(files.In);
    codec.SetOutputFile(files.Out);
    codec.Decode();
    std::ifstream f(files.Out, std::ios::binary);
    Check(std::string(std::istreambuf_iterator<char>(f), {}), want, "Decode");
    return 0;
}
