// What quorvane-survey prints is safe to show and to read: after an agent run that moved card
// numbers from two terminals' headers (VISA_NO) and card slips (CARD_NO) into the back and ERP
// databases (VISA_NO, CREDIT_ID, CARD_NO), no mode shows a card number whole or its middle
// digits; a value holding a line break or another control character never makes a line of
// its own. And its command line: --version, a wrong option, a configuration folder that is
// missing or cannot be read, each with its line and status.

#include "Process.h"
#include "TerminalStore.h"
#include "program/AgentEnvironment.h"
#include "program/SurveyRun.h"

#include "db/Connection.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Card {
    const char* number;
    const char* middle; // its digits 7 to 12
    const char* masked; // its first six and last four digits
};
const Card kHeaderCard1 = {"4557019381726405", "938172", "455701******6405"};
const Card kHeaderCard2 = {"6011000990139424123", "099013", "601100*********4123"}; // 19 digits
const Card kSlipCard1 = {"5412759207461120", "920746", "541275******1120"};
const Card kSlipCard2 = {"378282246310005", "246310", "378282*****0005"}; // 15 digits
const Card kCards[] = {kHeaderCard1, kHeaderCard2, kSlipCard1, kSlipCard2};

// What follows a line break in every value planted to forge a line.
constexpr const char* kForged = "FORGED";
// A value that would forge a line and clear the screen, as SQL.
const std::string kForgingValue = "'x' || ASCII_CHAR(10) || '" + std::string(kForged) + "' || ASCII_CHAR(27) || '[2J'";

// What in the output would show a card or forge a line; empty when nothing does.
std::string unsafe(const SurveyRun& run)
{
    const std::string out = run.text();
    for (const Card& card : kCards) {
        if (out.find(card.number) != std::string::npos)
            return std::string("the card number ") + card.number;
        if (out.find(card.middle) != std::string::npos)
            return std::string("the middle digits of ") + card.number;
    }
    for (const char c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            return "the control character " + std::to_string(static_cast<int>(c));
    for (const std::string& line : run.lines)
        if (line.substr(std::min(line.size(), line.find_first_not_of(' '))).starts_with(kForged))
            return "a forged line: " + line;
    return {};
}

TEST(SurveyOutput, NoModeShowsACardNumberNorLetsAValueMakeALine)
{
    TerminalStore store(2);
    sample::SampleOptions options;
    options.sales = 10;
    options.linesPerSale = 2;
    store.fillSample(1, options);
    store.fillSample(2, options);
    store.prepareSamplePosting(options, {store.host(1), store.host(2)});
    // The card sales' headers and slips carry real-looking card numbers.
    store.frontExec(1, std::string("UPDATE LOC_MAIN SET VISA_NO = '") + kHeaderCard1.number + "' WHERE VISA_NO <> ''");
    store.frontExec(2, std::string("UPDATE LOC_MAIN SET VISA_NO = '") + kHeaderCard2.number + "' WHERE VISA_NO <> ''");
    store.frontExec(1, std::string("UPDATE CREDIT_CARD SET CARD_NO = '") + kSlipCard1.number + "'");
    store.frontExec(2, std::string("UPDATE CREDIT_CARD SET CARD_NO = '") + kSlipCard2.number + "'");
    {
        Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
        ASSERT_EQ(agent.wait(300s), std::optional<int>(0));
    }
    // The run took them along: the ERP holds each header number twice over (CREDIT_ID is the
    // first 16 characters of VISA_NO) and each slip's number.
    {
        db::Connection erp = store.erp.connect();
        db::Connection back = store.back.connect();
        for (const Card& card : {kHeaderCard1, kHeaderCard2}) {
            const std::string number = card.number;
            EXPECT_NE(scalar(erp, "SELECT COUNT(*) FROM POS_MASTER WHERE VISA_NO = '" + number + "' AND CREDIT_ID = '" +
                                      number.substr(0, 16) + "'"),
                      "0")
                << number;
            EXPECT_NE(scalar(back, "SELECT COUNT(*) FROM POS_MAIN WHERE VISA_NO = '" + number + "'"), "0") << number;
        }
        for (const Card& card : {kSlipCard1, kSlipCard2}) {
            EXPECT_NE(scalar(erp, std::string("SELECT COUNT(*) FROM CREDIT_CARD WHERE CARD_NO = '") + card.number + "'"),
                      "0")
                << card.number;
            EXPECT_NE(scalar(back, std::string("SELECT COUNT(*) FROM CREDIT_CARD WHERE CARD_NO = '") + card.number + "'"),
                      "0")
                << card.number;
        }
    }

    // Values that would forge a line, in every part: a terminal of the roster (which answers
    // echo requests, but no database server), a product name at a terminal, in the back and
    // in the ERP, and a sale of the ERP alone, which the reconciliation names.
    store.erp.exec("DROP TABLE MCH_ITEM");
    store.erp.exec("CREATE TABLE MCH_ITEM (MCH_NO VARCHAR(20), MCH_IP VARCHAR(20), STOCK_ID VARCHAR(10))");
    store.erp.exec("INSERT INTO MCH_ITEM VALUES ('01', '" + store.host(1) + "', 'W01')");
    store.erp.exec("INSERT INTO MCH_ITEM VALUES ('02', '" + store.host(2) + "', 'W01')");
    store.erp.exec("INSERT INTO MCH_ITEM VALUES (" + kForgingValue + ", '127.0.0.99', 'W01')");
    store.erp.exec("ALTER TABLE POS_MASTER ALTER MCH_NO TYPE VARCHAR(20)");
    store.erp.exec("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, SAL_AMT) VALUES ('2024/03/15', 'Q' || "
                   "ASCII_CHAR(13) || ASCII_CHAR(10) || '" +
                   std::string(kForged) + "', " + kForgingValue + ", 5)");
    store.erp.exec("UPDATE POS_SUB SET CO_NAME = " + kForgingValue);
    store.back.exec("UPDATE POS_MAST SET CO_NAME = " + kForgingValue);
    store.frontExec(1, "UPDATE LOC_MAST SET CO_NAME = " + kForgingValue);

    struct Mode {
        std::vector<std::string> arguments;
        int status;
        bool json;
        std::vector<const Card*> shownMasked; // cards whose masked form the mode shows
    };
    const Mode modes[] = {
        {{"--rows", "100", "--only", "erp"}, 0, false, {&kHeaderCard1, &kHeaderCard2, &kSlipCard1, &kSlipCard2}},
        {{"--rows", "100", "--only", "back"}, 0, false, {&kHeaderCard1, &kHeaderCard2, &kSlipCard1, &kSlipCard2}},
        // The forged terminal's front cannot be opened: a part that could not be read.
        {{"--rows", "100", "--only", "fronts"}, 1, false, {&kHeaderCard1, &kHeaderCard2, &kSlipCard1, &kSlipCard2}},
        {{"--pending"}, 0, false, {}},
        {{"--pending", "--json"}, 0, true, {}},
        {{"--pending", "--metrics"}, 0, false, {}},
        // The ERP's sale alone is a difference.
        {{"--reconcile", "2024-03-15"}, 3, false, {}},
        {{"--reconcile", "2024-03-15", "--json"}, 3, true, {}},
    };
    for (const Mode& mode : modes) {
        std::string name;
        for (const std::string& a : mode.arguments)
            name += a + " ";
        SCOPED_TRACE(name);
        const SurveyRun run = survey(store, mode.arguments, 300s);
        EXPECT_EQ(run.status, mode.status) << run.text();
        EXPECT_EQ(unsafe(run), "") << run.text();
        // The forged values were printed, escaped.
        EXPECT_NE(run.text().find(kForged), std::string::npos) << run.text();
        for (const Card* card : mode.shownMasked)
            EXPECT_NE(run.text().find(card->masked), std::string::npos) << card->masked << "\n" << run.text();
        if (mode.json)
            parsed(run);
    }
}

// A survey run with its standard error: the lines of each, and its status.
struct Outcome {
    int status = -1;
    std::vector<std::string> out, err;
};

// Runs program with arguments (the survey, or a command that runs it), standard error to a
// file read afterwards.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& env = {})
{
    const fs::path errors = fs::temp_directory_path() / ("qv-survey-err-" + std::to_string(::getpid()));
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>\"$QV_SURVEY_ERR\"", program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment = env;
    environment["QV_SURVEY_ERR"] = errors.string();
    Outcome outcome;
    {
        Process p("/bin/sh", shell, environment);
        outcome.status = p.wait(60s).value_or(-1000);
        outcome.out = p.lines();
    }
    std::ifstream in(errors);
    for (std::string line; std::getline(in, line);)
        outcome.err.push_back(line);
    fs::remove(errors);
    return outcome;
}

TEST(SurveyCommandLine, EachCaseHasItsLineAndStatus)
{
    const fs::path scratch = fs::temp_directory_path() / ("qv-survey-cli-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "store");
    std::ofstream(scratch / "a-file") << "not a folder\n";
    const std::string missing = (scratch / "missing").string();
    const std::string file = (scratch / "a-file").string();

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> env;
        int status;
        std::string out;   // the first line of standard output ("" for none)
        std::string error; // the first line of standard error ("" for none)
        bool oneLine;      // standard error is that line alone (no usage)
    };
    const Case cases[] = {
        {"the version", {"--version"}, {}, 0, std::string("quorvane-survey ") + QUORVANE_VERSION, "", true},
        {"the usage", {"--help"}, {}, 0, "usage: quorvane-survey [--rows N] [--only erp|back|fronts] [FOLDER]", "", true},
        {"an unknown option", {"--frobnicate", "--pending"}, {}, 2, "", "quorvane-survey: unknown option --frobnicate",
         false},
        {"an unknown option with a line break", {"--x\nforged"}, {}, 2, "", "quorvane-survey: unknown option --x\\nforged",
         false},
        {"--rows without a number", {"--rows", "many"}, {}, 2, "",
         "quorvane-survey: --rows takes a number of rows, 0 to 99999", false},
        {"--only without a part", {"--only", "tills"}, {}, 2, "", "quorvane-survey: --only takes erp, back or fronts",
         false},
        {"options that do not go together", {"--pending", "--rows", "3"}, {}, 2, "",
         "quorvane-survey: options that do not go together", false},
        {"two folders", {"--pending", "one", "two"}, {}, 2, "",
         "quorvane-survey: one configuration folder only, not both one and two", false},
        {"a folder that does not exist", {"--pending", missing}, {}, 2, "",
         "quorvane-survey: the configuration folder " + missing + " does not exist", true},
        {"QUORVANE_HOME naming a folder that does not exist", {"--rows", "3"}, {{"QUORVANE_HOME", missing}}, 2, "",
         "quorvane-survey: the configuration folder " + missing + " does not exist", true},
        {"a file for a folder", {"--reconcile", "--json", file}, {}, 2, "",
         "quorvane-survey: the configuration folder " + file + " is not a folder", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(QUORVANE_SURVEY, c.arguments, c.env);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out.empty() ? "" : o.out.front(), c.out);
        EXPECT_EQ(o.err.empty() ? "" : o.err.front(), c.error);
        if (c.oneLine)
            EXPECT_LE(o.err.size(), 1u);
        else
            EXPECT_GT(o.err.size(), 1u) << "no usage after the line";
        if (c.status == 2) {
            EXPECT_TRUE(o.out.empty()) << o.out.front();
        }
    }

    // A folder that this user may not read: as root the survey runs as nobody, whom a folder of
    // root's with mode 0700 keeps out.
    SCOPED_TRACE("a folder that cannot be read");
    const fs::path locked = scratch / "store";
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked, ::geteuid() == 0 ? fs::perms::owner_all : fs::perms::none);
    const Outcome o = ::geteuid() == 0
                          ? run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QUORVANE_SURVEY,
                                            "--pending", locked.string()})
                          : run(QUORVANE_SURVEY, {"--pending", locked.string()});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty());
    ASSERT_EQ(o.err.size(), 1u);
    EXPECT_EQ(o.err.front(), "quorvane-survey: the configuration folder " + locked.string() +
                                 " cannot be read: Permission denied");
    fs::remove_all(scratch);
}

} // namespace
} // namespace qv::test
