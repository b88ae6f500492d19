/*
 * Builds a metrics page by appending to one string, text_, which nothing here clears or reorders.
 * family writes the header lines and sample the lines below them, so a family's samples have to
 * follow its own header before the next family starts; gauge does both for a single value.
 */
#include "app/Exposition.h"

#include <charconv>
#include <cmath>

namespace qv::app {

std::string escapedLabelValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

std::string sampleValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Below 2^53 a double holds each whole number exactly and the cast to long long cannot
    // overflow: 3.0 gives 3, while 0.5 and 1e300 go on to to_chars.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(value));
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc{} ? std::string(buffer, end) : "NaN";
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help)
{
    text_.append("# HELP ").append(name).append(" ");
    // Help text escapes backslash and line feed.
    for (const char c : help)
        text_ += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
    text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::sample(std::string_view name, double value, const Labels& labels)
{
    text_.append(name);
    if (!labels.empty()) {
        text_ += '{';
        // Two labels come out as {a="1",b="2"}; the comma goes before each label but the first.
        for (std::size_t i = 0; i < labels.size(); ++i)
            text_.append(i ? "," : "").append(labels[i].first).append("=\"").append(escapedLabelValue(labels[i].second)).append("\"");
        text_ += '}';
    }
    text_.append(" ").append(sampleValue(value)).append("\n");
}

void Exposition::gauge(std::string_view name, std::string_view help, double value)
{
    family(name, "gauge", help);
    sample(name, value);
}

} // namespace qv::app
