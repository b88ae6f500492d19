#include "tools/Masking.h"

#include "db/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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

std::string escapedByte(unsigned char byte)
{
    switch (byte) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    return escaped;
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
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
            out += escapedByte(c);
            ++i;
            continue;
        }
        // U+0080..U+009F are C2 80..C2 9F; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        const auto second = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool c1 = n == 2 && c == 0xC2 && second <= 0x9F;
        const bool separator = n == 3 && c == 0xE2 && second == 0x80 &&
                               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                                static_cast<unsigned char>(text[i + 2]) == 0xA9);
        if (c1 || separator) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X",
                          c1 ? second : 0x2028u + (static_cast<unsigned char>(text[i + 2]) - 0xA8u));
            out += escaped;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string printableDiagnostic(std::string_view text)
{
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return printable(line);
}

} // namespace qv::survey
