// The terminals' login as host2pos.ini allows it, against a terminal whose server offers only
// the legacy login (instance 6 of the test bed, which this test starts so): the agent, the
// survey and its pending view open a front by the same rules.

#include "Process.h"
#include "TerminalStore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qv::test::Bed;
using qv::test::Process;
using qv::test::TerminalStore;

TEST(Login, ATerminalOfferingOnlyTheLegacyLoginIsRefusedWhereTheRulesAskForMore)
{
    constexpr int kLegacy = 6;
    ASSERT_EQ(Bed::run("start-legacy " + std::to_string(kLegacy)), 0);
    struct Case {
        const char* rules; // host2pos.ini lines
        bool reached;
        const char* why; // on standard error when refused
    };
    const Case cases[] = {
        {"", true, ""},
        {"LOC_AUTH=Any\nLOC_WIRE_CRYPT=Enabled\n", true, ""},
        {"LOC_AUTH=Srp\n", false,
         "Error occurred during login, please check server firebird.log for details; host2pos.ini allows only "
         "LOC_AUTH=Srp,"},
        {"LOC_WIRE_CRYPT=Required\n", false, "Incompatible wire encryption levels"},
        {"LOC_AUTH=Srp\nLOC_WIRE_CRYPT=Required\n", false, "allows only LOC_AUTH=Srp LOC_WIRE_CRYPT=Required,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        TerminalStore store(1, kLegacy, kLegacy);
        store.fillSample(1, 3, 1);
        store.setRunState("0");
        store.write("host2pos.ini",
                    "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=" + Bed::password() + "\n" + std::string(c.rules));
        testing::internal::CaptureStderr();
        std::optional<int> status;
        std::string out;
        {
            Process agent(QUORVANE_EXECUTABLE, {},
                          {{"QUORVANE_HOME", store.folder().string()},
                           {"QUORVANE_TICK_MS", "100"},
                           {"QT_QPA_PLATFORM", "offscreen"}});
            status = agent.wait(120s);
            for (const auto& l : agent.lines())
                out += l + "\n";
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // The store has no posting tables, so every run's posting ends at a failure.
        ASSERT_EQ(status, 7) << out << err;
        const std::string host = store.host(1);
        if (c.reached) {
            EXPECT_NE(out.find(host + " 連線正常...!"), std::string::npos) << out;
            qv::test::expectBackMirrorsFronts(store);
        } else {
            EXPECT_NE(out.find(host + " 連線失敗...!"), std::string::npos) << out;
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
            EXPECT_EQ(qv::test::scalar(*std::make_unique<qv::db::Connection>(store.back.connect()),
                                       "SELECT COUNT(*) FROM POS_MAIN"),
                      "0");
        }
        // The survey's two modes reach the front, or are refused, as the agent was.
        const std::map<std::string, std::string> env{{"QUORVANE_HOME", store.folder().string()}};
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--only", "fronts"}, std::vector<std::string>{"--pending"}}) {
            SCOPED_TRACE(arguments.front());
            Process survey(QUORVANE_SURVEY, arguments, env);
            const auto surveyed = survey.wait(120s);
            std::string text;
            for (const auto& l : survey.lines())
                text += l + "\n";
            ASSERT_TRUE(surveyed.has_value()) << text;
            if (arguments.front() == "--only") {
                EXPECT_EQ(*surveyed, c.reached ? 0 : 1) << text;
                EXPECT_EQ(text.find("  LOC_MAIN 3") != std::string::npos, c.reached) << text;
            } else {
                // The terminal's own line of the report (the store has no posting tables,
                // which the report names apart).
                std::string line;
                for (const auto& l : survey.lines())
                    if (l.rfind("01,", 0) == 0 && line.empty())
                        line = l;
                EXPECT_EQ(line.find("not reachable") == std::string::npos, c.reached) << text;
            }
        }
    }
}
