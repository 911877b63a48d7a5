/*
 * Keeps the command table sorted and carries out the steps that commands retrieving an article
 * share. Static registration objects fill the table during initialisation, and the lookups then
 * read it. CheckArticleChoice has to accept the arguments before RetrieveChosenArticle, which
 * indexes and parses them without checking again. Results and notes go to separate streams of the
 * context, and failures travel as exceptions.
 */
#include "commands.h"

#include <charconv>

#include <algorithm>

namespace {

// Function-local, so that registrations from other files' static
// initialisers find it constructed whatever the order.
std::vector<TCommand>& Table()
{
    static std::vector<TCommand> table;
    return table;
}

} // namespace

bool TInvocation::Has(std::string_view Name) const
{
    return std::any_of(Options.begin(), Options.end(), [&](const auto& o) { return o.first == Name; });
}

std::string TInvocation::Value(std::string_view Name) const
{
    // Searched from the back, so of a repeated option the last value wins. An empty result may
    // also be an option given an empty value; Has tells the two apart.
    for (auto o = Options.rbegin(); o != Options.rend(); ++o)
        if (o->first == Name)
            return o->second;
    return {};
}

std::vector<std::string> TInvocation::Values(std::string_view Name) const
{
    std::vector<std::string> values;
    for (const auto& o : Options)
        if (o.first == Name)
            values.push_back(o.second);
    return values;
}

TCommandRegistration::TCommandRegistration(const TCommand& Command)
{
    auto& table = Table();
    // Keeps the table sorted at each insertion: with 35 and 45 present, 40 goes between them.
    // Equal orders stay in the order they were registered.
    auto at = std::upper_bound(table.begin(), table.end(), Command,
                               [](const TCommand& a, const TCommand& b) { return a.Order < b.Order; });
    table.insert(at, Command);
}

const std::vector<TCommand>& CommandTable()
{
    return Table();
}

// The result points into the table's vector, so it must not be kept across a later registration,
// which may move the entries.
const TCommand* FindCommand(const std::string& Name)
{
    for (const auto& c : Table())
        if (Name == c.Name)
            return &c;
    return nullptr;
}

void WriteLine(std::FILE* Out, std::string_view Text)
{
    // Only the program's one thread writes its streams: the unlocked calls
    // save two locks per line of a 100,000-line answer.
    fwrite_unlocked(Text.data(), 1, Text.size(), Out);
    putc_unlocked('\n', Out);
}

namespace {

bool ArticleNumberOf(const std::string& s, int64_t& v)
{
    // Digits only: from_chars alone would accept a minus sign, so "-5" is refused here.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Too many digits for 64 bits give an error code: 9223372036854775807 passes, one more does
    // not.
    return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

void CheckArticleChoice(const char* Command, const TInvocation& Call)
{
    const std::vector<std::string>& Args = Call.Args;
    if (Args.empty() || Args.size() > 2)
        throw EUsageError(std::string(Command) + " takes a group name and an optional N, newest, next or prev");
    if (Args.size() == 2) {
        const std::string& which = Args[1];
        int64_t number = 0;
        if (which != "newest" && which != "next" && which != "prev" && !ArticleNumberOf(which, number))
            throw EUsageError("not an article number, newest, next or prev: " + which);
    }
}

void RetrieveChosenArticle(TCommandContext& Ctx, const std::vector<std::string>& Args)
{
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Args[0]);
    Ctx.CheckInterrupted();
    const std::string which = Args.size() == 2 ? Args[1] : "newest";
    try {
        if (which == "newest")
            n.RetrieveNewestArticle();
        else if (which == "next")
            n.RetrieveNextArticle();
        else if (which == "prev")
            n.RetrievePreviousArticle();
        else {
            int64_t number = 0;
            ArticleNumberOf(which, number); // checked by CheckArticleChoice
            n.RetrieveArticle(number);
        }
    } catch (...) {
        NameAttachments(Ctx);
        throw;
    }
    Ctx.CheckInterrupted();
}

void NameAttachments(TCommandContext& Ctx)
{
    for (const auto& name : Ctx.Nntp.Attachments())
        WriteLine(Ctx.Err, "attachment: " + name);
}

void FailOnDamaged(TCommandContext& Ctx)
{
    const TStringList& damaged = Ctx.Nntp.DamagedAttachments();
    FailOnDamaged(Ctx, std::vector<std::string>(damaged.begin(), damaged.end()));
}

void FailOnDamaged(TCommandContext& Ctx, const std::vector<std::string>& Damaged)
{
    for (const auto& entry : Ctx.Nntp.IncompleteAttachments())
        WriteLine(Ctx.Err, "incomplete: " + entry);
    // Written as i + 1 < size because size() - 1 would wrap round on an empty list. Of three
    // entries, two are printed here and the third becomes the exception's message. Incomplete
    // files alone do not fail the run.
    for (std::size_t i = 0; i + 1 < Damaged.size(); ++i)
        WriteLine(Ctx.Err, "damaged: " + Damaged[i]);
    if (!Damaged.empty())
        throw Exception("damaged: " + Damaged.back());
}
