#pragma once
// Runs the yEnc and uu decoders over a text in given pieces, collecting the
// bytes; shared by the tests and the fuzz target.
#include <qxnntp/codec/uudecoder.h>
#include <qxnntp/codec/yencdecoder.h>
#include <qxnntp/codec/yencencoder.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace qx;

struct TYencRun {
    std::string Bytes;
    qx::TDecodeResult Result;
    qx::TYencHeader Header;
    uint32_t Crc = 0;
    uint64_t LoneEscapes = 0;
};

// cuts are the positions where one piece ends and the next begins.
// hold: the decoder holds its output in large blocks.
inline TYencRun RunYenc(const std::string& text, const std::vector<size_t>& cuts = {}, bool plain = false,
                        bool hold = false)
{
    TYencRun r;
    qx::TYencDecoder d([&](const uint8_t* p, size_t n) { r.Bytes.append(reinterpret_cast<const char*>(p), n); });
    d.SetPlainKernel(plain);
    d.SetHoldOutput(hold);
    size_t at = 0;
    for (size_t cut : cuts) {
        d.Feed(text.data() + at, cut - at);
        at = cut;
    }
    d.Feed(text.data() + at, text.size() - at);
    r.Result = d.Finish();
    r.Header = d.Header();
    r.Crc = d.Crc32();
    r.LoneEscapes = d.LoneEscapes();
    if (d.DecodedSize() != r.Bytes.size())
        r.Result = {qx::TDecodeStatus::Damaged, "decoder's size disagrees with its output"};
    return r;
}

struct TUuRun {
    std::string Bytes;
    qx::TDecodeResult Result;
    std::string Name;
    unsigned Mode = 0;
    uint64_t DamagedLines = 0;
};

inline TUuRun RunUu(const std::string& text, const std::vector<size_t>& cuts = {}, bool needBegin = true)
{
    TUuRun r;
    qx::TUUDecoder d([&](const uint8_t* p, size_t n) { r.Bytes.append(reinterpret_cast<const char*>(p), n); });
    d.SetNeedBegin(needBegin);
    size_t at = 0;
    for (size_t cut : cuts) {
        d.Feed(text.data() + at, cut - at);
        at = cut;
    }
    d.Feed(text.data() + at, text.size() - at);
    r.Result = d.Finish();
    r.Name = d.Name();
    r.Mode = d.Mode();
    r.DamagedLines = d.DamagedLines();
    return r;
}

// Encodes data as one single-part file, or as parts of partSize bytes.
inline std::vector<std::string> EncodeYenc(const std::string& data, const std::string& name, size_t lineLength,
                                           size_t partSize = 0, bool plain = false)
{
    std::vector<std::string> parts;
    qx::TYencEncoder e([&](const char* p, size_t n) { parts.back().append(p, n); });
    e.SetLineLength(lineLength);
    e.SetPlainKernel(plain);
    if (partSize == 0) {
        parts.emplace_back();
        e.BeginFile(name, data.size());
        e.Feed(data.data(), data.size());
        e.Finish();
        return parts;
    }
    const uint32_t total = static_cast<uint32_t>((data.size() + partSize - 1) / partSize);
    for (uint32_t p = 0; p < total; ++p) {
        parts.emplace_back();
        const size_t off = p * partSize, n = std::min(partSize, data.size() - off);
        e.BeginPart(name, data.size(), p + 1, total, off, n);
        e.Feed(data.data() + off, n);
        e.Finish();
    }
    return parts;
}
