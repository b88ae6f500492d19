#pragma once

// Metrics in Prometheus's text exposition format (version 0.0.4): families of samples, each
// family once with its help and type lines, as node_exporter's textfile collector and
// promtool read them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::app {

class Exposition {
public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    // Starts a family: its "# HELP" and "# TYPE" lines. type is "gauge" or "counter".
    // REQUIRES: name has not been started before; help is one line.
    void family(std::string_view name, std::string_view type, std::string_view help);
    // One sample of the family started last. Label values may hold any UTF-8 text.
    void sample(std::string_view name, double value, const Labels& labels = {});
    // sample() for a family of one sample without labels.
    void gauge(std::string_view name, std::string_view help, double value);

    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// A label value as it stands between the quotes: backslash, double quote and line feed
// escaped.
std::string escapedLabelValue(std::string_view value);

// A sample value: a whole number without a fraction, else the shortest text that reads back
// as the same double.
std::string sampleValue(double value);

} // namespace qv::app
