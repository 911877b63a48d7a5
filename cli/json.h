#pragma once
// A small writer of JSON Lines objects for --json. Text from the server is
// bytes of unknown charset: it goes out as UTF-8, each ill-formed sequence
// replaced by U+FFFD, so that every line is valid JSON whatever arrived.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends Bytes as a JSON string, quotes included. Well-formed UTF-8 passes
// unchanged; each maximal ill-formed subpart becomes U+FFFD; ", \ and the
// control characters (and DEL) are escaped, the latter as \u00XX.
void AppendJsonString(std::string& Out, std::string_view Bytes);

// One JSON object, built field by field in the order added.
class TJsonObject {
public:
    TJsonObject& Text(std::string_view Name, std::string_view Value);
    TJsonObject& Number(std::string_view Name, int64_t Value);
    // A count or article number as the server sent it: a JSON number when it
    // is decimal digits (that fit 64 bits), null when empty, else the text.
    TJsonObject& NumberText(std::string_view Name, std::string_view Value);
    TJsonObject& Null(std::string_view Name);
    template <class TLines>
    TJsonObject& Lines(std::string_view Name, const TLines& Values)
    {
        Key(Name);
        FText += '[';
        bool first = true;
        for (const auto& v : Values) {
            if (!first)
                FText += ',';
            first = false;
            AppendJsonString(FText, v);
        }
        FText += ']';
        return *this;
    }
    // The object's text, without a line end.
    std::string Str() const { return FText + '}'; }

private:
    void Key(std::string_view Name);
    std::string FText = "{";
};
