/*
 * Converts between number text and numeric values, independent of the locale. The parsers must
 * consume the whole text and give no value when it has stray characters or is out of range, which
 * lets the fallback variants put a given value in its place. Whole numbers are accumulated digit
 * by digit, while doubles go through the charconv functions. Scaled integers are printed from
 * their digits alone, so they never pass through a double.
 */
#include "db/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qv::db {

std::optional<double> parseNumber(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    std::string_view s = text.substr(b, e - b);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Digits before and after the point share one count, so ".5" counts one and passes, while "."
    // or a lone sign counts none and is refused.
    std::size_t digits = 0;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }
    // Only outer blanks were trimmed, so an inner blank as in "1 000" or a decimal comma stops the
    // scan early and is refused here.
    if (i != s.size())
        return std::nullopt;
    // from_chars takes no '+' and no leading '.', and is independent of the locale.
    std::string body(s.substr(start));
    if (body.front() == '.')
        body.insert(body.begin(), '0');
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // Text such as "1e400" is well formed but does not fit a double; it gives no value rather than
    // infinity.
    if (ec == std::errc::result_out_of_range)
        return std::nullopt;
    if (ec != std::errc() || ptr != body.data() + body.size())
        return std::nullopt;
    return negative ? -v : v;
}

bool isNumberText(std::string_view text) { return parseNumber(text).has_value(); }

namespace {

// Sign and digits from text[i] to the end, nothing else, within [low, high].
std::optional<std::int64_t> signedDigits(std::string_view text, std::int64_t low, std::int64_t high)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, so the lowest value of the range fits too.
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, so v cannot overflow. With low -2147483648 and v at
        // -214748364, digit 8 gives the bound -214748364 and passes, while digit 9 gives
        // -214748363 and is refused.
        if (v < (low + digit) / 10)
            return std::nullopt;
        v = v * 10 - digit;
    }
    if (!negative) {
        // The loop checks only against low, which reaches one further than high: 2147483648
        // without a minus gets this far in the 32-bit case and is refused here.
        if (v < -high)
            return std::nullopt;
        v = -v;
    }
    return v;
}

} // namespace

std::optional<std::int32_t> standardInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Only leading blanks are skipped, so "12 " gives no value here, although parseWholeNumber
    // takes it as 12.
    auto v = signedDigits(text.substr(i), INT32_MIN, INT32_MAX);
    if (!v)
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::int32_t wholeNumberOr(std::string_view text, std::int32_t fallback)
{
    return standardInteger(text).value_or(fallback);
}

double decimalOr(std::string_view text, double fallback) { return parseNumber(text).value_or(fallback); }

std::optional<std::int64_t> parseWholeNumber(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    return signedDigits(text.substr(b, e - b), INT64_MIN, INT64_MAX);
}

std::string formatNumber(double v)
{
    if (!std::isfinite(v) || v == 0)
        return "0";
    // The value rounded to 15 significant digits: d.dddddddddddddde±x.
    char buf[64];
    // Rounding comes before the exponent is read, so a carry is already in it: 999999999999999.9
    // becomes 1 with exponent 15 and prints as 1E15. It also turns 0.1 + 0.2 into 0.3.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return "0";
    const std::string text(buf, ptr);
    const std::size_t e = text.find('e');
    const bool negative = text.front() == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.')
            digits += text[i];
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string out = negative ? "-" : "";
    if (exponent < -5 || exponent >= 15) {
        // Below 0.00001, or more than 15 digits before the point: 1.5E-6, 1E20.
        out.append(digits, 0, 1);
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        return out.append("E").append(std::to_string(exponent));
    }
    // The exponent gives the zeros after the point: 0.00012 has digits 12 and exponent -4, so
    // three zeros precede them.
    if (exponent < 0)
        return out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    // Trailing zeros were stripped above and are put back here where they belong to the whole
    // part: 1200 has digits 12 and exponent 3, so two zeros follow.
    if (digits.size() <= whole)
        return out.append(digits).append(whole - digits.size(), '0');
    return out.append(digits, 0, whole).append(".").append(digits, whole);
}

std::string formatDecimal(std::int64_t units, int scale)
{
    // A positive scale counts the digits after the point; a negative one appends zeros, so 12 with
    // scale -2 gives 1200. Zero stays a single 0.
    if (scale <= 0) {
        std::string s = std::to_string(units);
        if (units != 0)
            s.append(static_cast<std::size_t>(-scale), '0');
        return s;
    }
    const bool negative = units < 0;
    // Work on the magnitude as unsigned so that INT64_MIN stays exact.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::string digits = std::to_string(magnitude);
    // Pads to one digit more than the scale, so the whole part is never empty: 5 with scale 2
    // becomes 005 and prints as 0.05.
    if (digits.size() <= static_cast<std::size_t>(scale))
        digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
    std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(scale));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // Built front to back: GCC 12 at -O3 misreads an insert at the front (-Wrestrict).
    std::string s = negative && (whole != "0" || !fraction.empty()) ? "-" : "";
    s += whole;
    if (!fraction.empty()) {
        s += '.';
        s += fraction;
    }
    return s;
}

} // namespace qv::db
