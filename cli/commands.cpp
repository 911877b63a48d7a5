#include "commands.h"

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
    auto at = std::upper_bound(table.begin(), table.end(), Command,
                               [](const TCommand& a, const TCommand& b) { return a.Order < b.Order; });
    table.insert(at, Command);
}

const std::vector<TCommand>& CommandTable()
{
    return Table();
}

const TCommand* FindCommand(const std::string& Name)
{
    for (const auto& c : Table())
        if (Name == c.Name)
            return &c;
    return nullptr;
}

void WriteLine(std::FILE* Out, const std::string& Text)
{
    // Only the program's one thread writes its streams: the unlocked calls
    // save two locks per line of a 100,000-line answer.
    fwrite_unlocked(Text.data(), 1, Text.size(), Out);
    putc_unlocked('\n', Out);
}
