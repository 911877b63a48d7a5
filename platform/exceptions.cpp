/*
 * Builds I/O error texts and converts decimal text to integers, reporting bad input as false, an
 * exception or a default. The 64-bit parser does the scanning and the other forms build on it, so
 * they accept the same syntax.
 */
#include <qxnntp/platform/exceptions.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qx {

EInOutError::EInOutError(int errorCode)
    : EInOutError(errorCode, "I/O error " + std::to_string(errorCode) + ": " + std::strerror(errorCode))
{
}

bool TryStrToInt(const std::string& s, int32_t& value)
{
    int64_t v = 0;
    // Parsing in 64 bits first lets 2147483648 be refused here instead of wrapping; value stays
    // untouched on failure.
    if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(const std::string& s, int64_t& value)
{
    // Leading blanks and a sign are accepted, nothing after the digits.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == digits || i != s.size())
        return false;
    // The scan above checked only syntax. strtoll reports overflow through errno but never clears
    // it, so a stale ERANGE would reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str() + start, &end, 10);
    if (errno == ERANGE)
        return false;
    value = v;
    return true;
}

int32_t StrToInt(const std::string& s)
{
    int32_t v = 0;
    if (!TryStrToInt(s, v))
        throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int64_t StrToInt64(const std::string& s)
{
    int64_t v = 0;
    if (!TryStrToInt64(s, v))
        throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int32_t StrToIntDef(const std::string& s, int32_t def)
{
    int32_t v = 0;
    return TryStrToInt(s, v) ? v : def;
}

} // namespace qx
