// Date headers to time values. The text is first cut into tokens (numbers,
// words, signs and separators; white space and comments dropped), and the
// tokens are then matched against the few shapes that dates in articles
// take. Matching tokens instead of characters is what makes the obsolete
// forms cheap to accept: optional commas, dashes and extra spaces all
// vanish in the tokenizer.
#include <qxnntp/reader/articledate.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace qx {

namespace {

enum class TTokenKind { Number, Word, Plus, Minus, Colon, Comma, Other };

struct TToken {
    TTokenKind Kind;
    int64_t Value = 0;    // Number: its value.
    int Digits = 0;       // Number: how many digits it had.
    char Word[12] = {};   // Word: its first letters, lower case.
    size_t Length = 0;    // Word: its full length.
};

constexpr size_t MaxTokens = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Cuts Text into at most MaxTokens tokens; a date never has more, and what
// comes after them cannot change the result.
size_t Tokenize(std::string_view Text, std::array<TToken, MaxTokens>& Tokens)
{
    size_t n = 0;
    size_t i = 0;
    while (i < Text.size() && n < MaxTokens) {
        char c = Text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(') {
            // RFC 5322 3.2.2: comments nest and may quote characters.
            int depth = 0;
            for (; i < Text.size(); ++i) {
                if (Text[i] == '\\')
                    ++i;
                else if (Text[i] == '(')
                    ++depth;
                else if (Text[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else if (IsDigit(c)) {
            TToken& t = Tokens[n++];
            t = TToken{TTokenKind::Number};
            while (i < Text.size() && IsDigit(Text[i])) {
                if (t.Digits < 9)
                    t.Value = t.Value * 10 + (Text[i] - '0');
                ++t.Digits;
                ++i;
            }
        } else if (IsAlpha(c)) {
            TToken& t = Tokens[n++];
            t = TToken{TTokenKind::Word};
            while (i < Text.size() && IsAlpha(Text[i])) {
                if (t.Length < sizeof t.Word - 1)
                    t.Word[t.Length] = static_cast<char>(Text[i] | 0x20);
                ++t.Length;
                ++i;
            }
        } else {
            TToken& t = Tokens[n++];
            t = TToken{c == '+' ? TTokenKind::Plus : c == '-' ? TTokenKind::Minus
                     : c == ':' ? TTokenKind::Colon : c == ',' ? TTokenKind::Comma : TTokenKind::Other};
            ++i;
        }
    }
    return n;
}

// Whether the word is at least three letters of Name ("sep", "sept",
// "september"; "tue", "tues").
bool IsPrefixName(const TToken& t, std::string_view Name)
{
    // The first letter first: each word is held against every name.
    if (t.Kind != TTokenKind::Word || t.Length < 3 || t.Length > Name.size() || t.Word[0] != Name[0])
        return false;
    return Name.substr(0, t.Length) == std::string_view(t.Word, t.Length);
}

int MonthOf(const TToken& t)
{
    static constexpr std::string_view Names[] = {"january", "february", "march", "april", "may", "june",
        "july", "august", "september", "october", "november", "december"};
    for (int m = 0; m < 12; ++m)
        if (IsPrefixName(t, Names[m]))
            return m + 1;
    return 0;
}

bool IsWeekday(const TToken& t)
{
    static constexpr std::string_view Names[] = {"monday", "tuesday", "wednesday", "thursday", "friday",
        "saturday", "sunday"};
    for (auto name : Names)
        if (IsPrefixName(t, name))
            return true;
    return false;
}

// Offsets of zone names in minutes east of UTC. RFC 5322 4.3 names UT, GMT
// and the North American zones; the European ones and JST are common in
// articles and unambiguous. Every other name counts as +0000.
int ZoneNameOffset(const TToken& t)
{
    struct TZone { std::string_view Name; int Minutes; };
    static constexpr TZone Zones[] = {{"est", -300}, {"edt", -240}, {"cst", -360}, {"cdt", -300},
        {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}, {"wet", 0}, {"west", 60},
        {"bst", 60}, {"cet", 60}, {"cest", 120}, {"met", 60}, {"mest", 120}, {"eet", 120},
        {"eest", 180}, {"jst", 540}};
    std::string_view word(t.Word, t.Length);
    for (const auto& z : Zones)
        if (!word.empty() && z.Name[0] == word[0] && z.Name == word)
            return z.Minutes;
    return 0;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m)
{
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

class TDateMatcher {
public:
    TDateMatcher(const std::array<TToken, MaxTokens>& Tokens, size_t Count) : FTokens(Tokens), FCount(Count) {}

    std::optional<int64_t> Match()
    {
        if (At(TTokenKind::Word) && IsWeekday(FTokens[FPos])) {
            ++FPos;
            Skip(TTokenKind::Comma);
        }
        if (At(TTokenKind::Number)) {
            // day month year time [zone]
            int64_t day = FTokens[FPos++].Value;
            Skip(TTokenKind::Minus);
            if (!At(TTokenKind::Word) || (FMonth = MonthOf(FTokens[FPos])) == 0)
                return std::nullopt;
            ++FPos;
            Skip(TTokenKind::Minus);
            if (!Year())
                return std::nullopt;
            FDay = day;
            if (!Time())
                return std::nullopt;
            Zone();
        } else if (At(TTokenKind::Word) && (FMonth = MonthOf(FTokens[FPos])) != 0) {
            // asctime: month day time [zone] year
            ++FPos;
            if (!At(TTokenKind::Number))
                return std::nullopt;
            FDay = FTokens[FPos++].Value;
            if (!Time())
                return std::nullopt;
            Zone();
            if (!Year())
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (FYear < 1900 || FYear > 9999 || FDay < 1 || FDay > DaysInMonth(FYear, FMonth) || FHour > 23
            || FMinute > 59 || FSecond > 60)
            return std::nullopt;
        return DaysFromCivil(FYear, FMonth, static_cast<int>(FDay)) * 86400 + FHour * 3600 + FMinute * 60
            + FSecond - FZoneMinutes * 60;
    }

private:
    bool At(TTokenKind Kind) const { return FPos < FCount && FTokens[FPos].Kind == Kind; }
    void Skip(TTokenKind Kind)
    {
        if (At(Kind))
            ++FPos;
    }

    // RFC 5322 4.3: two-digit years below 50 are 20xx, the others 19xx;
    // three-digit years count from 1900.
    bool Year()
    {
        if (!At(TTokenKind::Number))
            return false;
        const TToken& t = FTokens[FPos++];
        if (t.Digits == 2)
            FYear = t.Value < 50 ? 2000 + t.Value : 1900 + t.Value;
        else if (t.Digits == 3)
            FYear = 1900 + t.Value;
        else if (t.Digits == 4)
            FYear = t.Value;
        else
            return false;
        return true;
    }

    // hour ":" minute [":" second]
    bool Time()
    {
        if (!Number2(FHour) || !At(TTokenKind::Colon))
            return false;
        ++FPos;
        if (!Number2(FMinute))
            return false;
        if (At(TTokenKind::Colon)) {
            ++FPos;
            if (!Number2(FSecond))
                return false;
        }
        return true;
    }

    bool Number2(int64_t& Value)
    {
        if (!At(TTokenKind::Number) || FTokens[FPos].Digits > 2)
            return false;
        Value = FTokens[FPos++].Value;
        return true;
    }

    // "+hhmm", "-hhmm", "+hh:mm", or a name, possibly followed by an offset
    // ("GMT+0100"). Anything else leaves the zone at +0000.
    void Zone()
    {
        if (At(TTokenKind::Word) && MonthOf(FTokens[FPos]) == 0) {
            FZoneMinutes = ZoneNameOffset(FTokens[FPos]);
            ++FPos;
        }
        if (!At(TTokenKind::Plus) && !At(TTokenKind::Minus))
            return;
        if (FPos + 1 >= FCount || FTokens[FPos + 1].Kind != TTokenKind::Number)
            return;
        const int sign = FTokens[FPos].Kind == TTokenKind::Minus ? -1 : 1;
        const TToken& n = FTokens[FPos + 1];
        int64_t hours = 0, minutes = 0;
        if (n.Digits == 4) {
            hours = n.Value / 100;
            minutes = n.Value % 100;
            FPos += 2;
        } else if (n.Digits <= 2 && FPos + 3 < FCount && FTokens[FPos + 2].Kind == TTokenKind::Colon
                   && FTokens[FPos + 3].Kind == TTokenKind::Number && FTokens[FPos + 3].Digits == 2) {
            hours = n.Value;
            minutes = FTokens[FPos + 3].Value;
            FPos += 4;
        } else if (n.Digits <= 2) {
            hours = n.Value;
            FPos += 2;
        } else {
            return;
        }
        if (minutes > 59)
            return;
        FZoneMinutes = sign * static_cast<int>(hours * 60 + minutes);
    }

    const std::array<TToken, MaxTokens>& FTokens;
    size_t FCount;
    size_t FPos = 0;
    int64_t FYear = 0;
    int FMonth = 0;
    int64_t FDay = 0;
    int64_t FHour = 0;
    int64_t FMinute = 0;
    int64_t FSecond = 0;
    int FZoneMinutes = 0;
};

// The form nearly every article has, "Mon, 3 Jan 2005 10:00:00 +0100",
// read character by character: the weekday optional, single spaces, the
// day of one or two digits, the month's three letters as RFC 5322 writes
// them, a four-digit year, two digits each for the time and four for the
// zone. What follows the zone does not matter (the general matcher ignores
// it too). Anything else, and any value out of range, is left to the
// general matcher, so that both give the same answer for every text.
std::optional<int64_t> MatchStandardForm(std::string_view Text)
{
    const char* p = Text.data();
    const char* const end = p + Text.size();
    auto digit = [&](size_t At) { return p + At < end && IsDigit(p[At]); };
    auto value = [&](size_t At, size_t Count) {
        int64_t v = 0;
        for (size_t i = 0; i < Count; ++i)
            v = v * 10 + (p[At + i] - '0');
        return v;
    };
    // Three letters as one number: the names are compared without a call
    // per name, which cost more than the rest of the form.
    auto three = [](const char* At) {
        return static_cast<uint32_t>(static_cast<unsigned char>(At[0])) << 16
             | static_cast<uint32_t>(static_cast<unsigned char>(At[1])) << 8 | static_cast<unsigned char>(At[2]);
    };
    static constexpr auto Packed = [](const char (&Name)[4]) {
        return static_cast<uint32_t>(Name[0]) << 16 | static_cast<uint32_t>(Name[1]) << 8
             | static_cast<uint32_t>(Name[2]);
    };
    if (end - p >= 5 && IsAlpha(p[0]) && p[3] == ',' && p[4] == ' ') {
        static constexpr uint32_t Days[] = {Packed("Mon"), Packed("Tue"), Packed("Wed"), Packed("Thu"),
                                            Packed("Fri"), Packed("Sat"), Packed("Sun")};
        if (std::find(std::begin(Days), std::end(Days), three(p)) == std::end(Days))
            return std::nullopt;
        p += 5;
    }
    if (!digit(0))
        return std::nullopt;
    const size_t dayDigits = digit(1) ? 2 : 1;
    const int64_t day = value(0, dayDigits);
    p += dayDigits;
    // " Jan 2005 10:00:00 +0100": 24 characters.
    if (end - p < 24 || p[0] != ' ' || p[4] != ' ' || p[9] != ' ' || p[12] != ':' || p[15] != ':' || p[18] != ' '
        || (p[19] != '+' && p[19] != '-'))
        return std::nullopt;
    static constexpr uint32_t Months[] = {Packed("Jan"), Packed("Feb"), Packed("Mar"), Packed("Apr"),
                                          Packed("May"), Packed("Jun"), Packed("Jul"), Packed("Aug"),
                                          Packed("Sep"), Packed("Oct"), Packed("Nov"), Packed("Dec")};
    const auto month = std::find(std::begin(Months), std::end(Months), three(p + 1));
    if (month == std::end(Months))
        return std::nullopt;
    for (size_t at : {5, 6, 7, 8, 10, 11, 13, 14, 16, 17, 20, 21, 22, 23})
        if (!IsDigit(p[at]))
            return std::nullopt;
    if (digit(24))
        return std::nullopt;
    const int64_t year = value(5, 4), hour = value(10, 2), minute = value(13, 2), second = value(16, 2);
    const int64_t zoneHours = value(20, 2), zoneMinutes = value(22, 2);
    const int m = static_cast<int>(month - std::begin(Months)) + 1;
    if (year < 1900 || day < 1 || day > DaysInMonth(year, m) || hour > 23 || minute > 59 || second > 60
        || zoneMinutes > 59)
        return std::nullopt;
    const int64_t zone = (p[19] == '-' ? -1 : 1) * (zoneHours * 60 + zoneMinutes);
    return DaysFromCivil(year, m, static_cast<int>(day)) * 86400 + hour * 3600 + minute * 60 + second - zone * 60;
}

} // namespace

std::optional<int64_t> ParseArticleDate(std::string_view Date)
{
    if (const auto standard = MatchStandardForm(Date))
        return standard;
    std::array<TToken, MaxTokens> tokens;
    const size_t n = Tokenize(Date, tokens);
    return TDateMatcher(tokens, n).Match();
}

} // namespace qx
