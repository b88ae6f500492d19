#include "db/Value.h"

#include "db/Error.h"
#include "db/NumberText.h"

#include <cmath>
#include <cstdio>

namespace qv::db {

namespace {

// Days since 1858-11-17 (Firebird's day 0) to a civil date.
void civilFromDays(std::int32_t firebirdDays, int& y, unsigned& m, unsigned& d)
{
    // Shift to days since 1970-01-01, then Howard Hinnant's civil_from_days.
    std::int64_t z = static_cast<std::int64_t>(firebirdDays) - 40587 + 719468;
    // Years are counted from 1 March, so that the leap day comes last, in eras of 400 years or
    // 146097 days; the subtraction for a negative z makes the division round down. Day 40587 gives
    // z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January; as m is at most
    // 2, the year 1969 goes up to 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

std::string dateText(std::int32_t days)
{
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    return buf;
}

std::string timeText(std::uint32_t fraction)
{
    // The part below a second is cut off, not rounded: 599999 gives 00:00:59.
    const unsigned seconds = fraction / 10000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

} // namespace

std::string Value::toText() const
{
    if (const auto* t = std::get_if<Text>(&v_))
        return t->bytes;
    if (const auto* dec = std::get_if<Decimal>(&v_))
        return formatDecimal(dec->units, dec->scale);
    if (const auto* f = std::get_if<double>(&v_))
        return formatNumber(*f);
    if (const auto* m = std::get_if<Moment>(&v_)) {
        switch (m->kind) {
        case Moment::Kind::Date: return dateText(m->days);
        case Moment::Kind::Time: return timeText(m->fraction);
        case Moment::Kind::Timestamp: return dateText(m->days) + " " + timeText(m->fraction);
        }
    }
    return {};
}

std::int64_t Value::toInt() const
{
    if (isNull())
        return 0;
    if (const auto* dec = std::get_if<Decimal>(&v_)) {
        // Dropping one digit at a time truncates toward zero and needs no power of ten that could
        // overflow: -375 with scale 2 goes to -37, then to -3.
        std::int64_t v = dec->units;
        for (int i = 0; i < dec->scale; ++i)
            v /= 10;
        return v;
    }
    if (const auto* t = std::get_if<Text>(&v_)) {
        // Read exactly: a detour through double would change the digits beyond 2^53.
        if (auto n = parseWholeNumber(t->bytes))
            return *n;
        throw FieldError("'" + t->bytes + "' is not a whole number in the 64-bit range");
    }
    // The range test alone would let NaN through, as >= is false for it; isfinite stops it.
    if (const auto* f = std::get_if<double>(&v_)) {
        // Every double below 2^63 in magnitude truncates into the range; 2^63 itself does not.
        if (!std::isfinite(*f) || std::fabs(*f) >= 9223372036854775808.0)
            throw FieldError(formatNumber(*f) + " is out of the range of a whole number");
        return static_cast<std::int64_t>(*f);
    }
    throw FieldError("a date or time does not read as a whole number");
}

double Value::toDouble() const
{
    if (isNull())
        return 0;
    if (const auto* dec = std::get_if<Decimal>(&v_))
        return static_cast<double>(dec->units) / std::pow(10.0, dec->scale);
    if (const auto* f = std::get_if<double>(&v_))
        return *f;
    if (const auto* t = std::get_if<Text>(&v_)) {
        if (auto n = parseNumber(t->bytes))
            return *n;
        throw FieldError("'" + t->bytes + "' is not a number");
    }
    throw FieldError("a date or time does not read as a number");
}

} // namespace qv::db
