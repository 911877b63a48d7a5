// Codec throughput against coreutils base64 on the same data.
//
//   codec_bench [megabytes (200)] [folder for the files (/var/tmp)]
//
// Encodes a random file to a file with TQXUUProcessor::Encode and decodes
// the result back with Decode; times `base64 -w 76` and `base64 -d` on the
// same file in the same run. Each is run three times, interleaved, and the
// best time counts. MB/s are megabytes (10^6 bytes) of source data per
// second, for all four. The ratios come last.
#include <qxnntp/codec/qxuuprocessor.h>
#include <qxnntp/platform/stream.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qx;

extern char** environ;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
    std::exit(1);
}

// Fills the file from a xorshift generator with a fixed seed, so runs of the same size encode
// identical data. The seed must not be zero, since xorshift would then yield only zeros.
void MakeRandomFile(const std::string& name, size_t size)
{
    TFileStream f(name, fmCreate);
    std::vector<uint64_t> buf(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t done = 0; done < size;) {
        for (auto& w : buf) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        // The buffer holds 1,048,576 bytes and the last write is cut to fit: 200,000,000 bytes
        // take 190 full buffers and one of 770,560.
        size_t n = std::min(size - done, buf.size() * 8);
        f.WriteBuffer(buf.data(), static_cast<int64_t>(n));
        done += n;
    }
}

// Compares the sizes first, then the contents in blocks of 1 MiB. Two empty files count as the
// same.
bool SameFiles(const std::string& a, const std::string& b)
{
    TFileStream fa(a, fmOpenRead), fb(b, fmOpenRead);
    if (fa.Size() != fb.Size())
        return false;
    std::vector<char> x(1 << 20), y(1 << 20);
    for (;;) {
        int64_t n = fa.Read(x.data(), static_cast<int64_t>(x.size()));
        // The counts are compared before memcmp, so only bytes that both reads delivered are
        // looked at.
        if (fb.Read(y.data(), static_cast<int64_t>(y.size())) != n || std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// Runs base64 with its output in a file; no shell is involved.
double TimeBase64(const std::vector<std::string>& args, const std::string& out)
{
    ::unlink(out.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the file in the child only; the benchmark's own stdout stays as it
    // is.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the child's start. The list must end
    // with a null pointer.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The time runs from before the spawn until waitpid returns, so starting and ending the
    // process count too.
    double t0 = Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        Fail("cannot run base64");
    int status = 0;
    ::waitpid(pid, &status, 0);
    double t = Now() - t0;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("base64 failed");
    return t;
}

// The inner block destroys the streams and the codec before the clock is read, so opening,
// flushing and closing the files are part of the time.
double TimeEncode(const std::string& in, const std::string& out)
{
    ::unlink(out.c_str());
    double t0 = Now();
    {
        TQXUUProcessor codec(nullptr);
        TFileStream src(in, fmOpenRead);
        TFileStream dst(out, fmCreate);
        codec.SetDestinationStream(&dst);
        codec.Encode(src);
        dst.Flush();
    }
    return Now() - t0;
}

// Works by file names instead of streams. The input must be a finished encoding, so in each round
// TimeEncode has to run first.
double TimeDecode(const std::string& in, const std::string& out)
{
    ::unlink(out.c_str());
    double t0 = Now();
    TQXUUProcessor codec(nullptr);
    codec.SetInputFile(in);
    codec.SetOutputFile(out);
    codec.Decode();
    return Now() - t0;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    std::string folder = argc > 2 ? argv[2] : "/var/tmp";
    std::string tmpl = folder + "/codec-bench-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so the real folder name can be copied only
    // after this call.
    if (!::mkdtemp(tmpl.data()))
        Fail("cannot make a folder in " + folder);
    const std::string dir = tmpl;
    const std::string src = dir + "/source.bin", enc = dir + "/ours.b64", dec = dir + "/ours.bin";
    const std::string refEnc = dir + "/coreutils.b64", refDec = dir + "/coreutils.bin";
    const size_t size = mb * 1000000;

    MakeRandomFile(src, size);
    // Starts far above any real time, so the first run replaces each value.
    double enc1 = 1e9, dec1 = 1e9, enc2 = 1e9, dec2 = 1e9;
    for (int run = 0; run < 3; ++run) {
        enc1 = std::min(enc1, TimeEncode(src, enc));
        enc2 = std::min(enc2, TimeBase64({"base64", "-w", "76", src}, refEnc));
        dec1 = std::min(dec1, TimeDecode(enc, dec));
        dec2 = std::min(dec2, TimeBase64({"base64", "-d", refEnc}, refDec));
    }
    // Each run replaces the files of the one before, so this checks the output of the last run.
    // Both decoders are held to the same source.
    bool ok = SameFiles(src, dec) && SameFiles(src, refDec);
    // Cleaning up comes before the check of ok because Fail exits at once. The files go first,
    // since rmdir removes only an empty folder.
    for (const auto& f : {src, enc, dec, refEnc, refDec})
        ::unlink(f.c_str());
    ::rmdir(dir.c_str());
    if (!ok)
        Fail("a decoded file differs from the source");

    // Decoding is also rated by the size of the source, not of the longer base64 text: 200 MB in
    // 0.25 s is 800 MB/s either way.
    auto rate = [&](double t) { return static_cast<double>(size) / 1e6 / t; };
    std::printf("source: %zu MB of random bytes, best of 3 runs\n", mb);
    std::printf("encode  TQXUUProcessor  %8.0f MB/s  (%.3f s)\n", rate(enc1), enc1);
    std::printf("encode  base64 -w 76    %8.0f MB/s  (%.3f s)\n", rate(enc2), enc2);
    std::printf("decode  TQXUUProcessor  %8.0f MB/s  (%.3f s)\n", rate(dec1), dec1);
    std::printf("decode  base64 -d       %8.0f MB/s  (%.3f s)\n", rate(dec2), dec2);
    // The time of base64 divided by the codec's, so above 1 the codec is faster: 0.6 s against 0.2
    // s gives 3.00.
    std::printf("encode ratio %.2f (target 3.00)\n", enc2 / enc1);
    std::printf("decode ratio %.2f (target 3.00)\n", dec2 / dec1);
    return 0;
}
