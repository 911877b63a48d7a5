// qxnntp: a thin command-line front end over TQXNNTP on the headless pump.
// It adds no protocol of its own: every byte on the wire comes from the
// component. Exit status 0 on success, 1 for a failure (its message on
// stderr as one line), 2 for a usage error.
#include "commands.h"

#include "pump.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TOptions {
    std::string Host;
    int32_t Port = 119;
    std::string User;
    std::string PasswordFile;
    int32_t TimeOut = 60000;
    int32_t Verbose = 0;
    std::string Dir;
    bool Help = false;
    std::string Command;
    std::vector<std::string> Args;
};

std::atomic<bool> GInterrupted{false};
int GSignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the pump's watch on the pipe does the
// rest on the pump's thread.
extern "C" void OnSigInt(int)
{
    GInterrupted.store(true);
    int saved = errno;
    if (GSignalPipe[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = write(GSignalPipe[1], &b, 1);
    }
    errno = saved;
}

void CheckInterrupted()
{
    if (GInterrupted.load())
        throw Exception("Interrupted");
}

void PrintUsage(std::FILE* f)
{
    std::fputs("Usage: qxnntp [OPTIONS] COMMAND [ARGS]\n"
               "\n"
               "Options (before the command):\n"
               "  -H, --host HOST           news server (default $NNTPSERVER, else localhost)\n"
               "  -p, --port PORT           port (default 119)\n"
               "  -u, --user NAME           user name for the login\n"
               "      --password-file FILE  password from the first line of FILE\n"
               "  -t, --timeout MS          time-out of every wait in ms, 0 = none (default 60000)\n"
               "  -v, --verbose LEVEL       report status texts up to LEVEL on stderr (default 0)\n"
               "  -d, --dir DIR             folder for the files the component writes (default .)\n"
               "  -h, --help                this text\n"
               "\n"
               "Commands:\n",
               f);
    for (const auto& c : CommandTable())
        std::fprintf(f, "  %-40s %s\n", c.Synopsis, c.Summary);
}

int32_t NumberOption(const std::string& name, const std::string& value, int32_t min, int32_t max)
{
    int32_t v = 0;
    if (!TryStrToInt(value, v) || v < min || v > max)
        throw EUsageError("invalid value for " + name + ": " + value);
    return v;
}

TOptions ParseOptions(int argc, char** argv)
{
    TOptions o;
    if (const char* env = std::getenv("NNTPSERVER"); env && *env)
        o.Host = env;
    else
        o.Host = "localhost";

    int i = 1;
    auto value = [&](const std::string& name) -> std::string {
        if (i + 1 >= argc)
            throw EUsageError("missing value for " + name);
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.empty() || a[0] != '-')
            break;
        if (a == "-H" || a == "--host")
            o.Host = value(a);
        else if (a == "-p" || a == "--port")
            o.Port = NumberOption(a, value(a), 1, 65535);
        else if (a == "-u" || a == "--user")
            o.User = value(a);
        else if (a == "--password-file")
            o.PasswordFile = value(a);
        else if (a == "-t" || a == "--timeout")
            o.TimeOut = NumberOption(a, value(a), 0, INT32_MAX);
        else if (a == "-v" || a == "--verbose")
            o.Verbose = NumberOption(a, value(a), INT32_MIN, INT32_MAX);
        else if (a == "-d" || a == "--dir")
            o.Dir = value(a);
        else if (a == "-h" || a == "--help") {
            o.Help = true;
            return o;
        } else
            throw EUsageError("unknown option " + a);
    }
    if (i >= argc)
        throw EUsageError("no command given");
    o.Command = argv[i++];
    for (; i < argc; ++i)
        o.Args.emplace_back(argv[i]);
    return o;
}

// The first line of the file, without its line end. Never printed.
std::string ReadPassword(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Exception("Cannot open password file " + file + ": " + std::strerror(errno));
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

int Run(const TOptions& o, const TCommand& command)
{
    // Read before --dir moves us: the path is the caller's.
    std::string password = o.PasswordFile.empty() ? std::string() : ReadPassword(o.PasswordFile);
    if (!o.Dir.empty() && chdir(o.Dir.c_str()) != 0)
        throw Exception("Cannot change to folder " + o.Dir + ": " + std::strerror(errno));

    TQXNNTP nntp(nullptr);
    nntp.SetHost(o.Host);
    nntp.SetPort(o.Port);
    nntp.SetUserID(o.User);
    nntp.SetPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    nntp.SetTimeOut(o.TimeOut);
    nntp.SetAutoReconnect(true); // a server that closed an idle connection costs no failed command
    nntp.SetReportLevel(o.Verbose);
    nntp.OnStatus = [](TComponent*, const std::string& status) {
        std::string line = OneLine(status);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    };

    // Ctrl-C: the signal handler only wakes the pump; Abort runs on its
    // thread. The program is ending from then on, so every later wait is
    // canceled as well: the QUIT of the component's reconnection, or of the
    // end, must not wait for a silent server.
    struct TInterrupt {
        TQXNNTP& Nntp;
        uint64_t Watch = 0;
        uint64_t Timer = 0;
        void KeepCanceling()
        {
            if (!Nntp.BeenCanceled())
                Nntp.Cancel();
            Timer = EventCore().AddTimer(1, [this] { KeepCanceling(); });
        }
        ~TInterrupt()
        {
            EventCore().RemoveWatch(Watch);
            if (Timer)
                EventCore().CancelTimer(Timer);
        }
    } interrupt{nntp};
    interrupt.Watch = EventCore().AddWatch(GSignalPipe[0], POLLIN, [&interrupt](short) {
        char buf[64];
        while (read(GSignalPipe[0], buf, sizeof buf) > 0) {
        }
        if (!interrupt.Timer) {
            interrupt.Nntp.Abort();
            interrupt.KeepCanceling();
        }
    });

    nntp.Connect();
    CheckInterrupted();
    if (!nntp.Connected())
        throw Exception("No connection to " + o.Host + " port " + std::to_string(o.Port)
                        + ": the server closed it or did not answer the greeting or login");

    TCommandContext ctx{nntp, stdout, stderr, CheckInterrupted};
    try {
        command.Run(ctx, o.Args);
        CheckInterrupted();
    } catch (...) {
        if (nntp.Connected()) {
            try {
                nntp.Disconnect();
            } catch (...) {
                // The first failure is the one to report.
            }
        }
        throw;
    }
    nntp.Disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions o;
    const TCommand* command = nullptr;
    try {
        o = ParseOptions(argc, argv);
        if (o.Help) {
            PrintUsage(stdout);
            return 0;
        }
        command = FindCommand(o.Command);
        if (!command)
            throw EUsageError("unknown command " + o.Command);
        command->CheckArgs(o.Args);
    } catch (const EUsageError& e) {
        std::fprintf(stderr, "qxnntp: %s\n", e.Message().c_str());
        PrintUsage(stderr);
        return 2;
    }

    // A closed stdout or server must end in an error, not in a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(GSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSigInt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);

    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    int status = 1;
    try {
        status = Run(o, *command);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::string line = OneLine(e.what()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        status = 1;
    }
    if (std::fflush(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "Cannot write the output: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
