#include "post/RocDate.h"

#include "db/NumberText.h"
#include "db/Text.h"

#include <cstdio>

namespace qv::post {

namespace {

constexpr int kOffset = 1911;

int year(std::string_view text)
{
    if (auto v = db::standardInteger(text))
        return *v;
    throw DateConversionError("'" + std::string(text) + "' is not a valid integer value");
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
    const std::string_view tail = s.size() >= 5 ? s.substr(4, 6) : std::string_view();
    return padded(static_cast<long long>(year(s.substr(0, 4))) - kOffset, 3) + std::string(tail);
}

std::string RocToGregorian(std::string_view s)
{
    const std::size_t slash = s.find('/');
    const std::string_view yearText = slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? s : s.substr(slash + 1);
    const std::size_t next = rest.find('/');
    const std::string_view month = next == std::string_view::npos ? std::string_view() : rest.substr(0, next);
    if (next != std::string_view::npos)
        rest = rest.substr(next + 1);
    const std::string_view day = db::trimmed(rest);
    return padded(static_cast<long long>(year(yearText)) + kOffset, 4) + "/" + std::string(month) + "/" +
           std::string(day);
}

} // namespace qv::post
