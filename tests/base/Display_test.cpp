#include "base/Display.h"
#include "base/View.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace qv;

namespace {

class LogView : public base::NullView {
public:
    void logAppended(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

std::string contents(std::FILE* f)
{
    std::rewind(f);
    std::string out;
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        out += static_cast<char>(ch);
    return out;
}

} // namespace

// Every message is one line of the output, whatever a value read from a database holds: a
// sale number with a line break cannot start a line of its own (a forged "summary: " line in
// the journal). The log and the window keep the bytes as they are.
TEST(Display, ControlCharactersAreWrittenEscapedAndKeptInTheLog)
{
    struct Case {
        std::string line;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"113/03/15000123!", "113/03/15000123!"},
        {"00012\nsummary: terminals 9 reached", "00012\\nsummary: terminals 9 reached"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("x\0y", 3) + "\x1b[2J\x7f", "x\\x00y\\x1B[2J\\x7F"},
        {"功夫茶 C:\\PROG", "功夫茶 C:\\PROG"}, // text beyond ASCII and backslashes as they are
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        LogView view;
        base::Display display(view, out);
        display.appendLog(c.line);
        display.appendProbe(c.line);
        EXPECT_EQ(contents(out), c.written + "\nprobe: " + c.written + "\n");
        EXPECT_EQ(view.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(display.log(), std::vector<std::string>{c.line});
        std::fclose(out);
    }
}
