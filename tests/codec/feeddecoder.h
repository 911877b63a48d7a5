#pragma once
// Runs the streaming decoder over a text handed in pieces of varying size.
#include "base64lines.h"

using namespace qx;

#include <cstdint>
#include <cstring>
#include <string>

inline std::string FeedDecoder(const std::string& text, size_t capacity, qxcodec::TKernel kernel, uint32_t seed = 0)
{
    qxcodec::TLineDecoder decoder(capacity, kernel);
    std::string out;
    size_t pos = 0;
    uint32_t state = seed;
    while (pos < text.size()) {
        size_t room = 0;
        char* space = decoder.Space(room);
        size_t n = std::min(room, text.size() - pos);
        if (seed != 0) {
            // Pieces of 1 to 64 bytes, so that line ends and the buffer's end
            // fall everywhere.
            state = state * 1103515245u + 12345u;
            n = std::min<size_t>(n, 1 + (state >> 16) % 64);
        }
        std::memcpy(space, text.data() + pos, n);
        pos += n;
        bool more = decoder.Commit(n);
        out.append(reinterpret_cast<const char*>(decoder.Output()), decoder.OutputSize());
        decoder.TakeOutput();
        if (!more)
            return out;
    }
    decoder.Finish();
    out.append(reinterpret_cast<const char*>(decoder.Output()), decoder.OutputSize());
    return out;
}
