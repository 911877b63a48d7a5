// Fuzzes the yEnc and uu decoders and the yEnc encoder. The first input byte
// picks the piece size and line length; the rest is the text.
//
// - Decoding the text in one piece and in small pieces gives the same bytes,
//   verdict and header, with the plain and the AVX2 loop alike.
// - The text taken as data comes back whole through the encoder (both loops
//   give the same text) and the decoder, as one part and as parts of a file.
// - The uu decoder gives the same in one piece and in small pieces.
#include "yencfeed.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qx;

namespace {

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

std::vector<size_t> Cuts(size_t size, size_t step)
{
    std::vector<size_t> cuts;
    for (size_t at = step; at < size; at += step)
        cuts.push_back(at);
    return cuts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<size_t> cuts = Cuts(text.size(), 1 + (control & 31));

    const TYencRun one = RunYenc(text);
    for (bool plain : {false, true}) {
        const TYencRun pieces = RunYenc(text, cuts, plain);
        Require(pieces.Bytes == one.Bytes, "yEnc: pieces decode differently");
        Require(pieces.Result.Status == one.Result.Status && pieces.Result.Reason == one.Result.Reason,
                "yEnc: pieces give another verdict");
        Require(pieces.Header.Name == one.Header.Name && pieces.Header.Size == one.Header.Size &&
                    pieces.Header.PartCrc32 == one.Header.PartCrc32 && pieces.LoneEscapes == one.LoneEscapes,
                "yEnc: pieces give another header");
    }
    Require(one.Bytes.size() <= text.size(), "yEnc: more bytes than characters");

    const size_t line = 1 + (control >> 3);
    const std::vector<std::string> enc = EncodeYenc(text, "fuzz name", line);
    Require(enc == EncodeYenc(text, "fuzz name", line, 0, true), "yEnc: encoding loops differ");
    const TYencRun back = RunYenc(enc[0], Cuts(enc[0].size(), 1 + (control & 7)));
    Require(back.Bytes == text, "yEnc: round trip lost bytes");
    Require(back.Result.Good(), "yEnc: round trip not Good");
    if (text.size() > 1) {
        const std::vector<std::string> parts = EncodeYenc(text, "fuzz name", line, 1 + text.size() / 3);
        TYencFile file;
        std::string joined;
        for (const std::string& p : parts) {
            const TYencRun r = RunYenc(p);
            Require(r.Result.Good(), "yEnc: part not Good");
            joined += r.Bytes;
            file.Add(r.Header, r.Result, r.Bytes.size(), r.Crc);
        }
        Require(joined == text && file.Check().Good(), "yEnc: parts do not make the file");
    }

    for (bool needBegin : {true, false}) {
        const TUuRun u = RunUu(text, {}, needBegin);
        const TUuRun up = RunUu(text, cuts, needBegin);
        Require(u.Bytes == up.Bytes && u.Result.Reason == up.Result.Reason && u.Name == up.Name,
                "uu: pieces decode differently");
    }
    return 0;
}
