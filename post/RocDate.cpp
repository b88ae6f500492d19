/*
 * Dates are converted as text: cut at fixed places or at the slashes, the year shifted by 1911,
 * the rest joined back on. Both directions read the year through year() and write it through
 * padded(). RocToGregorian checks month and day against the calendar, while GregorianToRoc carries
 * its tail over unchecked.
 */
#include "post/RocDate.h"

#include "db/NumberText.h"
#include "db/Text.h"

#include <cstdio>
#include <optional>

namespace qv::post {

namespace {

constexpr int kOffset = 1911;

int year(std::string_view text)
{
    if (auto v = db::standardInteger(text))
        return *v;
    throw DateConversionError("'" + std::string(text) + "' is not a valid integer value");
}

// A month or a day as the date rule takes it: one or two digits, nothing else.
std::optional<int> part(std::string_view text)
{
    // Two digits at most also keep v at 99 or below, so the sum cannot overflow.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int v = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

bool leapYear(long long y)
{
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int daysIn(long long year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

std::string padded(long long v, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*lld", width, v);
    return buf;
}

} // namespace

std::string GregorianToRoc(std::string_view s)
{
    // The length test keeps substr(4) from throwing on a text under four characters; "2024" alone
    // gives "113".
    const std::string_view tail = s.size() >= 5 ? s.substr(4, 6) : std::string_view();
    return padded(static_cast<long long>(year(s.substr(0, 4))) - kOffset, 3) + std::string(tail);
}

std::string RocToGregorian(std::string_view s)
{
    const std::size_t slash = s.find('/');
    const std::string_view yearText = slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? s : s.substr(slash + 1);
    // For 113/0315 no second slash is found, so month stays empty and part() refuses it below.
    const std::size_t next = rest.find('/');
    const std::string_view month = next == std::string_view::npos ? std::string_view() : rest.substr(0, next);
    if (next != std::string_view::npos)
        rest = rest.substr(next + 1);
    const std::string_view day = db::trimmed(rest);
    // Widened before the addition, so a year near the top of int cannot overflow.
    const long long gregorianYear = static_cast<long long>(year(yearText)) + kOffset;
    const std::optional<int> m = part(month), d = part(day);
    // The order counts: daysIn indexes its table by month, so the range test must come first.
    if (!m || !d || *m < 1 || *m > 12 || *d < 1 || *d > daysIn(gregorianYear, *m))
        throw DateConversionError("'" + std::string(s) + "' names no day of the calendar");
    return padded(gregorianYear, 4) + "/" + std::string(month) + "/" + std::string(day);
}

} // namespace qv::post
