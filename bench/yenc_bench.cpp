// yEnc throughput in memory.
//
//   yenc_bench [megabytes (200)] [line length (128)]
//
// Encodes random data with TYencEncoder, then decodes the text with a plain
// byte-at-a-time decoder (built here, at the same optimisation level), with
// TYencDecoder, which also computes the CRC-32 and checks the part, and with
// TYencDecoder's inner loop alone, to show what the CRC costs.
// Each is run three times, interleaved; the best time counts. MB/s are
// megabytes (10^6 bytes) of decoded data per second.
#include <qxnntp/codec/yencdecoder.h>
#include <qxnntp/codec/yencencoder.h>

#include "yenckernels.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qx;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The reference: one byte at a time, keyword lines skipped.
__attribute__((noinline)) size_t PlainDecode(const char* s, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    bool lineStart = true, esc = false, skip = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == '\n') {
            lineStart = true;
            skip = esc = false;
            continue;
        }
        if (skip || c == '\r')
            continue;
        if (lineStart) {
            lineStart = false;
            if (c == '=' && i + 1 < n && s[i + 1] == 'y') {
                skip = true;
                continue;
            }
        }
        if (esc) {
            *o++ = static_cast<uint8_t>(c - 106);
            esc = false;
        } else if (c == '=') {
            esc = true;
        } else {
            *o++ = static_cast<uint8_t>(c - 42);
        }
    }
    return static_cast<size_t>(o - out);
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const size_t line = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 128;
    const size_t size = mb * 1000000;
    std::vector<uint8_t> data(size);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(data.data() + i, &x, std::min<size_t>(8, size - i));
    }

    std::string text;
    text.reserve(size + size / 16);
    std::vector<uint8_t> out(size + 64);
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    bool ok = true;
    for (int run = 0; run < 3; ++run) {
        text.clear();
        TYencEncoder enc([&](const char* p, size_t n) { text.append(p, n); });
        enc.SetLineLength(line);
        double t = Now();
        enc.BeginFile("bench.bin", size);
        enc.Feed(data.data(), size);
        enc.Finish();
        best[2] = std::min(best[2], Now() - t);

        t = Now();
        size_t n = PlainDecode(text.data(), text.size(), out.data());
        best[0] = std::min(best[0], Now() - t);
        ok = ok && n == size && std::memcmp(out.data(), data.data(), size) == 0;

        size_t at = 0;
        TYencDecoder dec([&](const uint8_t* p, size_t k) {
            std::memcpy(out.data() + at, p, k);
            at += k;
        });
        std::memset(out.data(), 0, 64);
        t = Now();
        dec.Feed(text.data(), text.size());
        TDecodeResult r = dec.Finish();
        best[1] = std::min(best[1], Now() - t);
        ok = ok && r.Good() && at == size && std::memcmp(out.data(), data.data(), size) == 0;

        // The loop alone over the data lines, from the first to the last.
        const size_t from = text.find('\n') + 1, to = text.rfind("=yend");
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        size_t o = 0, i = from;
        bool esc = false;
        uint64_t lone = 0;
        t = Now();
        while (i < to) {
            size_t w = 0;
            i += (detail::YencHaveAvx2() ? detail::YencDecodeAvx2 : detail::YencDecodeScalar)(s + i, to - i, out.data() + o,
                                                                                            w, esc, lone) + 1;
            o += w;
        }
        best[3] = std::min(best[3], Now() - t);
        ok = ok && o == size && std::memcmp(out.data(), data.data(), size) == 0;
    }
    if (!ok) {
        std::fprintf(stderr, "yenc_bench: a decoder did not give the data back\n");
        return 1;
    }
    const double plain = size / best[0] / 1e6, ours = size / best[1] / 1e6, encode = size / best[2] / 1e6,
                 loop = size / best[3] / 1e6;
    std::printf("%zu MB of random data, lines of %zu, %zu MB of yEnc text\n", mb, line, text.size() / 1000000);
    std::printf("plain decoder        %8.0f MB/s\n", plain);
    std::printf("TYencDecoder (+CRC)  %8.0f MB/s   %.2f x plain\n", ours, ours / plain);
    std::printf("its loop without CRC %8.0f MB/s   %.2f x plain (%s)\n", loop, loop / plain,
                detail::YencHaveAvx2() ? "AVX2" : "plain loop");
    std::printf("TYencEncoder (+CRC)  %8.0f MB/s\n", encode);
    return 0;
}
