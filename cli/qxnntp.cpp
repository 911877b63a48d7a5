// qxnntp: a thin command-line front end over TQXNNTP on the headless pump.
// It adds no protocol of its own: every byte on the wire comes from the
// component. Exit status 0 on success, 1 for a failure (its message on
// stderr as one line), 2 for a usage error, 130 after Ctrl-C.
#include "commands.h"
#include "netrc.h"
#include "readerstate.h"
#include "serveraddress.h"

#include <qxnntp/platform/pump.h>
#include <qxnntp/version.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace {

struct TOptions {
    std::string Host;
    int32_t Port = 119; // what the host form, -p and --tls make of it
    std::string User;
    std::string PasswordFile;
    TNNTPSecurity Security = TNNTPSecurity::secNone;
    std::string CAFile;
    bool NoVerify = false;
    int32_t TimeOut = 60000;
    int32_t Verbose = 0;
    std::string Dir;
    TCompressMode Compress = TCompressMode::cmAuto;
    bool Help = false;
    bool Version = false;
    std::string Command;
    TInvocation Call; // the command's arguments and its own options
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

// Exit statuses: the shell's convention for a run ended by Ctrl-C is
// 128 + SIGINT.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 128 + SIGINT;

// The common options. Short is 0 for an option without a short form.
struct TGlobalOption {
    const char* Name;
    char Short;
    const char* ValueName; // nullptr: a flag
    const char* Help;
};
const TGlobalOption kGlobalOptions[] = {
    {"host", 'H', "HOST", "news server, e.g. HOST:PORT, nntps://HOST (default $NNTPSERVER, else localhost)"},
    {"port", 'p', "PORT", "port (default 119, with TLS 563)"},
    {"tls", 0, nullptr, "TLS from the start (NNTPS)"},
    {"starttls", 0, nullptr, "TLS by STARTTLS before anything else; never in clear"},
    {"ca-file", 0, "FILE", "trusted CA certificates (PEM) instead of the system's"},
    {"no-verify", 0, nullptr, "do not check the server's certificate (warns)"},
    {"user", 'u', "NAME", "user name for the login (default from ~/.netrc)"},
    {"password-file", 0, "FILE", "password from the first line of FILE (default from ~/.netrc)"},
    {"timeout", 't', "MS", "time-out of every wait in ms, 0 = none (default 60000)"},
    {"verbose", 'v', "LEVEL", "report status texts up to LEVEL on stderr (default 0)"},
    {"dir", 'd', "DIR", "folder for the attachments of an article (default .)"},
    {"compress", 0, "MODE", "COMPRESS DEFLATE: auto (a server not on this machine), on, off (default auto)"},
    {"newsrc", 0, "FILE", "the .newsrc of headers --unread and mark-read (default ~/.newsrc, ~/.newsrc-HOST)"},
    {"cache", 0, nullptr, "headers from the header cache, only new ones asked for; articles read are kept"},
    {"cache-file", 0, "FILE", "the header cache's file (implies --cache; default ~/.cache/qxnews/HOST.sqlite)"},
    {"help", 'h', nullptr, "this text"},
    {"version", 0, nullptr, "the version, and nothing else"},
};

void PrintUsage(std::FILE* f)
{
    std::fputs("Usage: qxnntp [OPTIONS] COMMAND [ARGS]\n"
               "\n"
               "Options (anywhere on the line; \"--\" ends them):\n",
               f);
    for (const auto& o : kGlobalOptions) {
        std::string left = o.Short ? std::string("-") + o.Short + ", --" : std::string("    --");
        left += o.Name;
        if (o.ValueName)
            left += std::string(" ") + o.ValueName;
        std::fprintf(f, "  %-24s  %s\n", left.c_str(), o.Help);
    }
    std::fputs("\nCommands:\n", f);
    for (const auto& c : CommandTable()) {
        // A synopsis of several lines has the summary on its first.
        const std::string synopsis = c.Synopsis;
        const std::size_t lf = synopsis.find('\n');
        std::fprintf(f, "  %-44s %s\n", synopsis.substr(0, lf).c_str(), c.Summary);
        for (std::size_t at = lf; at != std::string::npos;) {
            const std::size_t next = synopsis.find('\n', at + 1);
            std::fprintf(f, "  %s\n", synopsis.substr(at + 1, next - at - 1).c_str());
            at = next;
        }
    }
    // Each command's option once, with the commands that take it.
    std::fputs("\nOptions of commands:\n", f);
    std::vector<std::string> shown;
    for (const auto& c : CommandTable()) {
        for (const auto& o : c.Options) {
            if (std::find(shown.begin(), shown.end(), o.Name) != shown.end())
                continue;
            shown.emplace_back(o.Name);
            std::string left = std::string("    --") + o.Name;
            if (o.ValueName)
                left += std::string(" ") + o.ValueName;
            std::string users;
            for (const auto& other : CommandTable())
                for (const auto& oo : other.Options)
                    if (std::strcmp(oo.Name, o.Name) == 0)
                        users += (users.empty() ? "" : ", ") + std::string(other.Name);
            std::fprintf(f, "  %-24s  %s (%s)\n", left.c_str(), o.Help, users.c_str());
        }
    }
}

int32_t NumberOption(const std::string& name, const std::string& value, int32_t min, int32_t max)
{
    int32_t v = 0;
    if (!TryStrToInt(value, v) || v < min || v > max)
        throw EUsageError("invalid value for " + name + ": " + value);
    return v;
}

TCompressMode CompressOption(const std::string& name, const std::string& value)
{
    if (value == "auto")
        return TCompressMode::cmAuto;
    if (value == "on")
        return TCompressMode::cmOn;
    if (value == "off")
        return TCompressMode::cmOff;
    throw EUsageError("invalid value for " + name + ": " + value + " (auto, on or off)");
}

// An option that getopt_long refused, as the line spelt it: the word,
// without a value joined to it by "=", or the one letter of a bundle.
std::string RefusedSpelling(const char* Arg)
{
    std::string a = Arg;
    if (a.rfind("--", 0) == 0)
        return a.substr(0, a.find('='));
    if (optopt > 0 && optopt < 256)
        return std::string("-") + static_cast<char>(optopt);
    return a;
}

// One getopt_long table for the common options and every command's own,
// so that any option may stand before or after the command and its
// arguments. Non-options come back in order (the leading "-" of the short
// option string), whatever POSIXLY_CORRECT says; "--" ends the options. A
// command's option is checked against the command once the command is
// known.
TOptions ParseOptions(int argc, char** argv)
{
    TOptions o;
    std::string hostText = "localhost", hostFrom = "--host";
    if (const char* env = std::getenv("NNTPSERVER"); env && *env) {
        hostText = env;
        hostFrom = "NNTPSERVER";
    }
    bool portGiven = false, tls = false, startTLS = false;

    // Codes: 256 + index for the common options, 512 + index for the
    // commands' options (one entry per distinct name).
    constexpr int kGlobal = 256, kCommand = 512;
    std::vector<const TCommandOption*> commandOptions;
    for (const auto& c : CommandTable())
        for (const auto& co : c.Options)
            if (std::none_of(commandOptions.begin(), commandOptions.end(),
                             [&](const TCommandOption* p) { return std::strcmp(p->Name, co.Name) == 0; }))
                commandOptions.push_back(&co);
    std::vector<option> table;
    std::string shorts = "-:";
    for (std::size_t i = 0; i < std::size(kGlobalOptions); ++i) {
        const auto& g = kGlobalOptions[i];
        table.push_back({g.Name, g.ValueName ? required_argument : no_argument, nullptr,
                         kGlobal + static_cast<int>(i)});
        if (g.Short) {
            shorts += g.Short;
            if (g.ValueName)
                shorts += ':';
        }
    }
    for (std::size_t i = 0; i < commandOptions.size(); ++i)
        table.push_back({commandOptions[i]->Name, commandOptions[i]->ValueName ? required_argument : no_argument,
                         nullptr, kCommand + static_cast<int>(i)});
    table.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> operands;
    std::vector<std::pair<const TCommandOption*, std::string>> given; // commands' options, in order
    auto globalIndexOf = [](int c) -> std::size_t {
        for (std::size_t i = 0; i < std::size(kGlobalOptions); ++i)
            if (kGlobalOptions[i].Short == c)
                return i;
        return std::size(kGlobalOptions);
    };
    opterr = 0;
    optind = 0; // a full reset of GNU getopt's state
    for (int c; (c = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr)) != -1;) {
        if (c == 1) {
            operands.emplace_back(optarg);
            continue;
        }
        if (c == ':')
            throw EUsageError("missing value for " + RefusedSpelling(argv[optind - 1]));
        if (c == '?') {
            const std::string spelt = RefusedSpelling(argv[optind - 1]);
            const bool isLong = spelt.rfind("--", 0) == 0;
            if (isLong && optopt != 0)
                throw EUsageError(spelt + " takes no value");
            if (isLong) {
                std::string matches;
                for (const option& t : table)
                    if (t.name && std::strncmp(t.name, spelt.c_str() + 2, spelt.size() - 2) == 0)
                        matches += (matches.empty() ? "--" : ", --") + std::string(t.name);
                if (!matches.empty())
                    throw EUsageError("ambiguous option " + spelt + ": " + matches);
            }
            throw EUsageError("unknown option " + spelt);
        }
        if (c >= kCommand) {
            given.emplace_back(commandOptions[static_cast<std::size_t>(c - kCommand)], optarg ? optarg : "");
            continue;
        }
        const std::size_t g = c >= kGlobal ? static_cast<std::size_t>(c - kGlobal) : globalIndexOf(c);
        const std::string name = g < std::size(kGlobalOptions) ? kGlobalOptions[g].Name : "";
        // For messages: the option as given, short or long.
        const std::string spelt = c >= kGlobal ? "--" + name : std::string("-") + static_cast<char>(c);
        const std::string value = optarg ? optarg : "";
        if (name == "host") {
            hostText = value;
            hostFrom = spelt;
        } else if (name == "port") {
            o.Port = NumberOption(spelt, value, 1, 65535);
            portGiven = true;
        } else if (name == "tls")
            tls = true;
        else if (name == "starttls")
            startTLS = true;
        else if (name == "ca-file")
            o.CAFile = value;
        else if (name == "no-verify")
            o.NoVerify = true;
        else if (name == "user")
            o.User = value;
        else if (name == "password-file")
            o.PasswordFile = value;
        else if (name == "timeout")
            o.TimeOut = NumberOption(spelt, value, 0, INT32_MAX);
        else if (name == "verbose")
            o.Verbose = NumberOption(spelt, value, INT32_MIN, INT32_MAX);
        else if (name == "dir")
            o.Dir = value;
        else if (name == "compress")
            o.Compress = CompressOption(spelt, value);
        else if ((name == "newsrc" || name == "cache-file") && value.empty())
            throw EUsageError("empty file name for " + spelt);
        else if (name == "newsrc")
            ReaderOptions().NewsrcFile = value;
        else if (name == "cache")
            ReaderOptions().Cache = true;
        else if (name == "cache-file") {
            ReaderOptions().Cache = true;
            ReaderOptions().CacheFile = value;
        } else if (name == "help") {
            o.Help = true;
            return o;
        } else if (name == "version") {
            o.Version = true;
            return o;
        } else
            throw EUsageError("unknown option " + spelt);
    }
    for (int i = optind; i < argc; ++i) // after "--"
        operands.emplace_back(argv[i]);

    // The server: -p before the host form's port before the default of the
    // security; nntps:// and snews:// ask for implicit TLS.
    TServerAddress address;
    try {
        address = ParseServerAddress(hostText);
    } catch (const std::invalid_argument& e) {
        throw EUsageError(std::string(e.what()) + " (" + hostFrom + ")");
    }
    o.Host = address.Host;
    ReaderOptions().Host = o.Host;
    // The .newsrc of the server that $NNTPSERVER names (else localhost) is ~/.newsrc.
    const char* defaultServer = std::getenv("NNTPSERVER");
    try {
        ReaderOptions().DefaultHost = defaultServer && *defaultServer ? ParseServerAddress(defaultServer).Host : "localhost";
    } catch (const std::invalid_argument&) {
        ReaderOptions().DefaultHost = "localhost";
    }
    tls = tls || address.TLS;
    if (tls && startTLS)
        throw EUsageError(address.TLS ? "--starttls does not go with " + hostText : "--tls and --starttls exclude each other");
    o.Security = tls ? TNNTPSecurity::secTLS : startTLS ? TNNTPSecurity::secStartTLS : TNNTPSecurity::secNone;
    if (!portGiven)
        o.Port = address.Port != 0 ? address.Port : tls ? 563 : 119;

    if (operands.empty())
        throw EUsageError("no command given");
    o.Command = operands.front();
    o.Call.Args.assign(operands.begin() + 1, operands.end());
    const TCommand* command = FindCommand(o.Command);
    if (!command)
        throw EUsageError("unknown command " + o.Command);
    for (const auto& [option, value] : given) {
        const bool belongs = std::any_of(command->Options.begin(), command->Options.end(),
                                         [&](const TCommandOption& co) { return std::strcmp(co.Name, option->Name) == 0; });
        if (!belongs)
            throw EUsageError(std::string("--") + option->Name + " is not an option of " + o.Command);
        o.Call.Options.emplace_back(option->Name, value);
    }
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

// The login from ~/.netrc when no password file is given: the entry for
// the host, else the default one. A user given with -u wins; the entry's
// password then goes only with its own login (or with an entry without
// one).
void NetrcLogin(const std::string& Host, std::string& User, std::string& Password)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return;
    std::string warning;
    TNetrcEntry entry = ReadNetrc(std::string(home) + "/.netrc", Host, warning);
    if (!warning.empty())
        std::fprintf(stderr, "qxnntp: warning: %s\n", warning.c_str());
    if (!entry.Found)
        return;
    if (User.empty())
        User = entry.Login;
    if (!User.empty() && (entry.Login.empty() || entry.Login == User))
        Password = entry.Password;
}

int Run(const TOptions& o, const TCommand& command, TProgress& progress)
{
    if (command.Offline && command.Offline(o.Call)) {
        TQXNNTP unconnected(nullptr);
        TCommandContext ctx{unconnected, stdout, stderr, CheckInterrupted, progress};
        command.Run(ctx, o.Call);
        return 0;
    }
    std::string user = o.User;
    std::string password = o.PasswordFile.empty() ? std::string() : ReadPassword(o.PasswordFile);
    if (o.PasswordFile.empty())
        NetrcLogin(o.Host, user, password);
    if (o.NoVerify)
        std::fputs("qxnntp: warning: the server's certificate is not checked\n", stderr);
    // The folder must be there: a mistyped --dir fails before anything
    // connects rather than make a new folder.
    struct stat dirStat {};
    if (!o.Dir.empty() && ::stat(o.Dir.c_str(), &dirStat) != 0)
        throw Exception("Cannot use folder " + o.Dir + ": " + std::strerror(errno));
    if (!o.Dir.empty() && !S_ISDIR(dirStat.st_mode))
        throw Exception("Cannot use folder " + o.Dir + ": " + std::strerror(ENOTDIR));

    TQXNNTP nntp(nullptr);
    nntp.SetHost(o.Host);
    nntp.SetPort(o.Port);
    nntp.SetSecurity(o.Security);
    nntp.SetTLSCAFile(o.CAFile);
    nntp.SetTLSVerify(!o.NoVerify);
    nntp.SetUserID(user);
    nntp.SetPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
    nntp.SetTimeOut(o.TimeOut);
    nntp.SetAutoReconnect(true); // a server that closed an idle connection costs no failed command
    nntp.SetReportLevel(o.Verbose);
    nntp.SetAttachmentFolder(o.Dir);
    nntp.SetCompress(o.Compress);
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

    // A status text takes the progress line away first; the next update
    // draws it again below the text.
    nntp.OnStatus = [&progress, print = std::move(nntp.OnStatus)](TComponent* sender, const std::string& status) {
        progress.Hide();
        print(sender, status);
    };
    TCommandContext ctx{nntp, stdout, stderr, CheckInterrupted, progress};
    try {
        command.Run(ctx, o.Call);
        CheckInterrupted();
        AfterCommand(ctx, o.Command);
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
    // The lines of the article read last are left to the end of the
    // process, which drops the whole heap at once: freeing the 140,000
    // lines of a 20 MB text one by one takes about 10 ms.
    static auto* const kept = new std::vector<TStringList>;
    kept->push_back(std::move(nntp.Body()));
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
        if (o.Version) {
            std::puts("qxnntp " QXNNTP_VERSION_STRING);
            return 0;
        }
        command = FindCommand(o.Command);
        command->CheckArgs(o.Call);
    } catch (const EUsageError& e) {
        std::fprintf(stderr, "qxnntp: %s\n", e.Message().c_str());
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (command->Prepare) {
        try {
            command->Prepare(o.Call);
        } catch (const std::exception& e) {
            std::string line = OneLine(e.what()) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            return kExitFailure;
        }
    }

    // A closed stdout or server must end in an error, not in a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(GSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s\n", std::strerror(errno));
        return kExitFailure;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSigInt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);

    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    // The progress line only for a person watching: never into a pipe or
    // file. It outlives the component, whose status texts hide it.
    TProgress progress(stderr, isatty(STDERR_FILENO) == 1);
    int status = kExitFailure;
    try {
        status = Run(o, *command, progress);
    } catch (const std::exception& e) {
        progress.End();
        std::fflush(stdout);
        std::string line = OneLine(e.what()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        status = kExitFailure;
    }
    if (std::fflush(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "Cannot write the output: %s\n", std::strerror(errno));
        status = kExitFailure;
    }
    // However the run ended once Ctrl-C was pressed, the caller learns that
    // it was interrupted, as from any other program.
    if (GInterrupted.load())
        status = kExitInterrupted;
    return status;
}
