#include "tools/Masking.h"

#include "db/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace qv::survey {

namespace {

std::string upper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The last four characters, the rest as '*'.
std::string lastFour(const std::string& text)
{
    return text.size() <= 4 ? std::string(text.size(), '*') : std::string(text.size() - 4, '*') + text.substr(text.size() - 4);
}

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), 0 when the byte there does
// not start one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90))
        return 0;
    return n;
}

// The code point of a control character at s[i] whose well-formed sequence is n bytes long:
// C0 and DEL, the C1 controls U+0080 to U+009F (C2 80..C2 9F), and the line and paragraph
// separators U+2028 and U+2029 (E2 80 A8, E2 80 A9), which some readers take as line breaks.
// Nullopt for any other character.
std::optional<unsigned> controlAt(std::string_view s, std::size_t i, std::size_t n)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (n == 1)
        return c < 0x20 || c == 0x7F ? std::optional<unsigned>(c) : std::nullopt;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (n == 2 && c == 0xC2 && second <= 0x9F)
        return second;
    if (n == 3 && c == 0xE2 && second == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 0x2028u + (static_cast<unsigned char>(s[i + 2]) - 0xA8u);
    return std::nullopt;
}

enum class Style { Text, Json };

// The escape of a control character in the style: in text "\n", "\r", "\t", "\xHH" below
// U+0080 and "\uHHHH" above; in JSON "\uhhhh".
std::string escape(unsigned code, Style style)
{
    char out[8];
    if (style == Style::Json) {
        std::snprintf(out, sizeof out, "\\u%04x", code);
        return out;
    }
    switch (code) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    std::snprintf(out, sizeof out, code < 0x80 ? "\\x%02X" : "\\u%04X", code);
    return out;
}

// The text with every control character escaped in the style; a byte that is not part of
// well-formed UTF-8 is escaped as "\xHH" in text and replaced by U+FFFD in JSON, and JSON's
// quote and backslash are escaped.
std::string escaped(std::string_view text, Style style)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += style == Style::Json ? "\xEF\xBF\xBD" : byte;
            ++i;
            continue;
        }
        if (const std::optional<unsigned> control = controlAt(text, i, n))
            out += escape(*control, style);
        else if (style == Style::Json && (text[i] == '"' || text[i] == '\\'))
            out.append(1, '\\').append(1, text[i]);
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

std::string maskedCardNumber(std::string_view text)
{
    const auto digits = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }));
    const std::size_t head = digits > 10 ? 6 : 0;
    std::string out;
    std::size_t seen = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            out += c == ' ' || c == '-' ? c : '*';
            continue;
        }
        ++seen;
        out += seen <= head || seen + 4 > digits ? c : '*';
    }
    return out;
}

std::string shownValue(std::string_view column, const std::string& text)
{
    const std::string name = upper(column);
    const std::string value(db::trimmed(text));
    // CREDIT_ID is the ERP's copy of the first 16 characters of VISA_NO: a card number too.
    if (name == "CARD_NO" || name == "VISA_NO" || name == "CREDIT_ID")
        return maskedCardNumber(value);
    if (name.find("EXPIRE") != std::string::npos || name.find("EXP_DATE") != std::string::npos)
        return value.empty() ? value : "(hidden)";
    if (name == "MEMBER_ID" || name == "CARD_ID" || name == "IC_CARD" || name == "CST_NO")
        return lastFour(value);
    return text;
}

std::string printable(std::string_view text)
{
    return escaped(text, Style::Text);
}

std::string printableDiagnostic(std::string_view text)
{
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return printable(line);
}

std::string jsonString(std::string_view text)
{
    return "\"" + escaped(text, Style::Json) + "\"";
}

} // namespace qv::survey
