#pragma once
// The command table of qxnntp. A command is one entry here and one function
// in its own file (cmd_groups.cpp, ...); the file registers its entries with
// a static TCommandRegistration, so adding a command touches no other file
// but the CMake source list.
#include <qxnntp/nntp/qxnntp.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace qx;

// A wrong command line: qxnntp prints the message and the usage on stderr
// and ends with status 2.
class EUsageError : public Exception {
public:
    using Exception::Exception;
};

struct TCommandContext {
    TQXNNTP& Nntp;
    std::FILE* Out; // the command's results, bytes as received
    std::FILE* Err; // notes such as "attachment: NAME"
    // Raises Exception "Interrupted" once Ctrl-C has been pressed, so that a
    // command of several operations stops between them.
    void (*CheckInterrupted)();
};

struct TCommand {
    const char* Name;
    // For the usage text: the command with its arguments, and one line
    // saying what it prints.
    const char* Synopsis;
    const char* Summary;
    // Place in the usage text; lower comes first.
    int Order;
    // Checks the arguments before anything connects; raises EUsageError.
    void (*CheckArgs)(const std::vector<std::string>& Args);
    // Runs on the connected component; failures are exceptions.
    void (*Run)(TCommandContext& Ctx, const std::vector<std::string>& Args);
};

struct TCommandRegistration {
    explicit TCommandRegistration(const TCommand& Command);
};

// Every registered command, in usage order.
const std::vector<TCommand>& CommandTable();
const TCommand* FindCommand(const std::string& Name);

// Writes Text followed by LF to Out, bytes unchanged.
void WriteLine(std::FILE* Out, const std::string& Text);
