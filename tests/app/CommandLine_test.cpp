#include "app/CommandLine.h"

#include <gtest/gtest.h>

using qv::app::CommandLine;
using qv::app::readCommandLine;

// What each command line asks for, and which arguments are named as unknown.
TEST(CommandLine, ReadsTheModeAndNamesUnknownOptions)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        bool single;
        std::vector<std::string> named; // one warning each, naming it
    };
    const Case cases[] = {
        {{}, Action::Run, false, {}},
        {{"a"}, Action::Run, true, {}},
        {{"-A"}, Action::Run, true, {}},
        {{"nightly"}, Action::Run, false, {}},       // a scheduler's word: the normal mode
        {{"--x"}, Action::Run, false, {"--x"}},
        {{"-a", "--x", "-y"}, Action::Run, true, {"--x", "-y"}},
        {{"x", "-a"}, Action::Run, false, {"-a"}},   // -a counts only as the first argument
        {{"--help"}, Action::Help, false, {}},
        {{"-h", "--x"}, Action::Help, false, {}},
        {{"a", "--help"}, Action::Help, false, {}},   // help never starts a run
        {{"--version"}, Action::Version, false, {}},
        {{"--version", "-h"}, Action::Help, false, {}},
        {{"-", "--"}, Action::Run, false, {"-", "--"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.arguments)
            line += a + " ";
        SCOPED_TRACE(line);
        const CommandLine read = readCommandLine(c.arguments);
        EXPECT_EQ(read.action, c.action);
        EXPECT_EQ(read.singleTerminal, c.single);
        ASSERT_EQ(read.warnings.size(), c.named.size());
        for (std::size_t i = 0; i < c.named.size(); ++i)
            EXPECT_EQ(read.warnings[i].rfind("unknown option " + c.named[i] + " ignored", 0), 0u) << read.warnings[i];
    }
    // An argument's control characters never reach the output.
    const CommandLine odd = readCommandLine({std::string("--x\n-summary: forged")});
    ASSERT_EQ(odd.warnings.size(), 1u);
    EXPECT_EQ(odd.warnings[0].find('\n'), std::string::npos);
}
