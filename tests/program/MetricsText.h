#pragma once

// Reading metrics in Prometheus's text format in tests, and promtool's verdict on them.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sample's name and labels with the labels in the order of their names, as node_exporter
// serves them: name{a="1",b="2"}.
inline std::string sampleKey(const std::string& written)
{
    const auto open = written.find('{');
    if (open == std::string::npos)
        return written;
    std::vector<std::string> labels;
    std::string label;
    bool quoted = false;
    for (std::size_t i = open + 1; i < written.size(); ++i) {
        const char c = written[i];
        if (quoted && c == '\\' && i + 1 < written.size()) {
            label += c;
            label += written[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == ',' || c == '}')) {
            if (!label.empty())
                labels.push_back(label);
            label.clear();
            continue;
        }
        label += c;
    }
    std::sort(labels.begin(), labels.end());
    std::string key = written.substr(0, open) + "{";
    for (std::size_t i = 0; i < labels.size(); ++i)
        key += (i ? "," : "") + labels[i];
    return key + "}";
}

// The samples of a text in the exposition format, by sampleKey.
using Samples = std::map<std::string, double>;
inline Samples samplesOf(const std::string& text)
{
    Samples out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.rfind(' ');
        out[sampleKey(line.substr(0, space))] = std::stod(line.substr(space + 1));
    }
    return out;
}

// A sample's value (its labels in any order), -1 when there is none.
inline double sampleOr(const Samples& samples, const std::string& key)
{
    const auto it = samples.find(sampleKey(key));
    return it == samples.end() ? -1 : it->second;
}

inline bool installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// promtool's verdict on a metrics file: empty when `promtool check metrics` accepts it, else
// what it says.
inline std::string promtoolRefusal(const std::filesystem::path& file)
{
    const std::filesystem::path report = file.string() + ".promtool";
    const std::string command = "promtool check metrics < '" + file.string() + "' > '" + report.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string said = readFile(report);
    std::filesystem::remove(report);
    return status == 0 ? std::string() : "promtool: status " + std::to_string(status) + ": " + said;
}

} // namespace qv::test
