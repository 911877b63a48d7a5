#pragma once
// The command table of qxnntp. A command is one entry here and one function
// in its own file (cmd_groups.cpp, ...); the file registers its entries with
// a static TCommandRegistration, so adding a command touches no other file
// but the CMake source list.
#include "progress.h"

#include <qxnntp/nntp/qxnntp.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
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
    // The progress line of commands that receive many entries.
    TProgress& Progress;
};

// An option of one or more commands. qxnntp parses every option, the
// common ones and the commands' own, with one table, so that all of them
// may stand anywhere on the line; a command's option given with another
// command is a usage error.
struct TCommandOption {
    const char* Name;      // the long name, without "--"
    const char* ValueName; // for the usage text; nullptr: a flag without a value
    const char* Help;
};

// --json, shared by the commands that print entries.
inline constexpr TCommandOption kJsonOption{"json", nullptr, "JSON Lines on stdout, one object per entry"};

// What the command line gives a command: its arguments, and its own options
// by long name, in the order given.
struct TInvocation {
    std::vector<std::string> Args;
    std::vector<std::pair<std::string, std::string>> Options;

    bool Has(std::string_view Name) const;
    // The value given last; empty when the option is not given.
    std::string Value(std::string_view Name) const;
    std::vector<std::string> Values(std::string_view Name) const;
};

struct TCommand {
    const char* Name;
    // For the usage text: the command with its arguments (a line for each
    // form, separated by LF), and one line saying what it prints.
    const char* Synopsis;
    const char* Summary;
    // Place in the usage text; lower comes first.
    int Order;
    std::vector<TCommandOption> Options;
    // Checks the arguments before anything connects; raises EUsageError.
    void (*CheckArgs)(const TInvocation& Call);
    // When set: runs after the check and before connecting, for work that
    // needs no server (reading stdin); failures are exceptions (status 1).
    void (*Prepare)(const TInvocation& Call) = nullptr;
    // Runs on the connected component; failures are exceptions.
    void (*Run)(TCommandContext& Ctx, const TInvocation& Call);
    // When set and true for the call: the command works on local files
    // alone (the cache, the .newsrc), so Run runs without a connection,
    // Ctx.Nntp unconnected, and no server need be there.
    bool (*Offline)(const TInvocation& Call) = nullptr;
};

struct TCommandRegistration {
    explicit TCommandRegistration(const TCommand& Command);
};

// Every registered command, in usage order.
const std::vector<TCommand>& CommandTable();
const TCommand* FindCommand(const std::string& Name);

// Writes Text followed by LF to Out, bytes unchanged.
void WriteLine(std::FILE* Out, std::string_view Text);

// Body holds the notes on extracted files as items that begin with CR LF
// (an empty line before the note); on stdout every line ends in LF alone.
// Calls Add with a view of each line of Item.
template <class TAdd>
void SplitBodyItem(std::string_view Item, TAdd&& Add)
{
    std::size_t lf = Item.find("\r\n");
    if (lf == std::string::npos) {
        Add(Item);
        return;
    }
    std::size_t start = 0;
    for (; lf != std::string::npos; start = lf + 2, lf = Item.find("\r\n", start))
        Add(Item.substr(start, lf - start));
    Add(Item.substr(start));
}

// The arguments of article and read, NAME [N|newest|next|prev]; Command
// names the command in the usage failure. Article numbers are 64-bit.
void CheckArticleChoice(const char* Command, const TInvocation& Call);
// Selects the group and retrieves the article the arguments choose. Files
// written before a failure are named on Err all the same.
void RetrieveChosenArticle(TCommandContext& Ctx, const std::vector<std::string>& Args);
// Each file of the article on Err as "attachment: NAME".
void NameAttachments(TCommandContext& Ctx);
// A file that failed its check is in the folder, but the run fails: each
// on Err as "damaged: NAME: REASON", the last one as the failure. A
// multi-part file still waiting for parts is named as "incomplete: ...".
void FailOnDamaged(TCommandContext& Ctx);
// The same for the damaged files of several articles, "NAME: REASON" each.
void FailOnDamaged(TCommandContext& Ctx, const std::vector<std::string>& Damaged);
