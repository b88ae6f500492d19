#include "tools/Masking.h"

#include "db/Text.h"

#include <algorithm>
#include <cctype>

namespace qv::survey {

namespace {

std::string upper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The first six and last four digits, every other character a '*'; a number of ten digits or
// fewer shows its last four only (six and four would show it whole).
std::string maskedCardNumber(const std::string& text)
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

// The last four characters, the rest as '*'.
std::string lastFour(const std::string& text)
{
    return text.size() <= 4 ? std::string(text.size(), '*') : std::string(text.size() - 4, '*') + text.substr(text.size() - 4);
}

} // namespace

std::string shownValue(std::string_view column, const std::string& text)
{
    const std::string name = upper(column);
    const std::string value(db::trimmed(text));
    if (name == "CARD_NO" || name == "VISA_NO")
        return maskedCardNumber(value);
    if (name.find("EXPIRE") != std::string::npos || name.find("EXP_DATE") != std::string::npos)
        return value.empty() ? value : "(hidden)";
    if (name == "MEMBER_ID" || name == "CARD_ID" || name == "IC_CARD" || name == "CST_NO")
        return lastFour(value);
    return text;
}

} // namespace qv::survey
