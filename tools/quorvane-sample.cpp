// quorvane-sample: creates a sample store on the scripts/fbbed servers (ERP and back
// databases on 127.0.0.1, one front database POS_LOC per terminal on 127.0.0.2..) and,
// with --out, the agent's configuration files for it.

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Params.h"
#include "tools/AgentConfig.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using namespace qv::sample;

namespace {

// Status 0 sends the text to standard output, as for --help, and any other status to standard
// error. It ends the process, so callers have no code path after it.
[[noreturn]] void usage(int status)
{
    (status ? std::cerr : std::cout)
        << "usage: quorvane-sample [--bed DIR] [--terminals N] [--sales N] [--lines N] [--seed N]\n"
           "                       [--day YYY/MM/DD] [--name NAME] [--site DIR] [--run-state S] [--out DIR]\n"
           "  --bed DIR        root of the fbbed instances (default $QUORVANE_BED or /tmp/quorvane-bed)\n"
           "  --terminals N    front databases on 127.0.0.2 .. 127.0.0.(N+1) (default 2)\n"
           "  --sales N        ordinary sales per terminal (default 20)\n"
           "  --lines N        lines per sale (default 5)\n"
           "  --seed N         seed of the sample (default 1)\n"
           "  --day D          sale day, ROC text (default 113/03/15)\n"
           "  --name NAME      ERP and back files NAME-erp.fdb, NAME-back.fdb (default demo)\n"
           "  --site DIR       folder of front.sql, back.sql, erp.sql (default: this source tree's site/)\n"
           "  --run-state S    create TRAN_STATE in the ERP database with its one row STATE = S (0, 1 or 2);\n"
           "                   without it the agent creates the table empty and its run ends at once\n"
           "  --out DIR        write host2pos.ini, FormPosTran.ini, login.ini, connections.ini there\n"
           "The SYSDBA password is taken from QUORVANE_BED_PASSWORD (default masterkey).\n";
    std::exit(status);
}

// Turns an option's value into an int from low to 1000000, or ends the program with status 2
// through usage().
int toNumber(std::string_view option, const std::string& text, int low)
{
    // stol stops at the first character that is not part of a number, so used is compared with the
    // whole length: "12x" gives 12 with used 2 of 3 and is refused. Text without digits, or a
    // number too big for long, throws and falls through to the same message. The upper bound also
    // keeps the cast to int from losing anything.
    try {
        std::size_t used = 0;
        const long v = std::stol(text, &used);
        if (used == text.size() && v >= low && v <= 1000000)
            return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    std::cerr << "quorvane-sample: " << option << " wants a number from " << low << ", got '" << text << "'\n";
    usage(2);
}

// The configuration names the ERP and back databases just created and carries the same password
// the sample was created with; the front databases are not passed on.
void writeConfiguration(const fs::path& out, const Store& store, const std::string& password)
{
    // A folder that already exists is no error here.
    fs::create_directories(out);
    std::cout << "configuration:\n";
    const qv::sample::AgentConfig config{store.erp, store.back, password, std::string(fallbackProduct)};
    for (const qv::sample::WrittenFile& file : qv::sample::writeAgentConfig(out, config))
        std::cout << "  " << file.path.string() << (file.ownerOnly ? " (mode 600)" : "") << "\n";
}

// Uses a connection of its own for each database; a database error is not caught here but ends the
// run in main.
void printCounts(const std::string& title, const std::string& database, const std::string& password)
{
    qv::db::Connection c("summary");
    qv::db::fillProfile(c.params(), database, password);
    std::cout << title << " " << database << "\n";
    for (const TableCount& t : countRows(c))
        std::cout << "  " << t.table << " " << t.rows << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    StoreOptions options; // the bed and password of the environment (Bed)
    fs::path out;
    std::string runState;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help is tested before the check for a value, since it is the one option that takes none.
        if (arg == "-h" || arg == "--help")
            usage(0);
        if (i + 1 >= argc) {
            std::cerr << "quorvane-sample: unknown option or missing value: " << arg << "\n";
            usage(2);
        }
        // The next argument is taken as the value whatever it looks like, so "--name --out" sets
        // the name to "--out".
        const std::string value = argv[++i];
        if (arg == "--bed")
            options.bed = Bed::rootOf(value);
        else if (arg == "--terminals")
            options.terminals = toNumber(arg, value, 1);
        else if (arg == "--sales")
            options.sample.sales = toNumber(arg, value, 0);
        else if (arg == "--lines")
            options.sample.linesPerSale = toNumber(arg, value, 1);
        else if (arg == "--seed")
            options.sample.seed = static_cast<unsigned>(toNumber(arg, value, 0));
        else if (arg == "--day")
            options.sample.day = value;
        else if (arg == "--name")
            options.name = value;
        else if (arg == "--site")
            options.site = value;
        else if (arg == "--run-state") {
            // The length test refuses an empty value too, so further down an empty runState can
            // only mean the option was not given, and runState[0] is one of the three digits.
            if (value.size() != 1 || value.find_first_not_of("012") != std::string::npos) {
                std::cerr << "quorvane-sample: --run-state wants 0, 1 or 2\n";
                usage(2);
            }
            runState = value;
        } else if (arg == "--out")
            out = value;
        else {
            std::cerr << "quorvane-sample: unknown option " << arg << "\n";
            usage(2);
        }
    }
    // Instance 1 serves ERP and back, so N terminals need instances 2..N+1, and 253 of them end at
    // 254, the highest instance number quorvane-bed accepts.
    if (options.terminals > 253) {
        std::cerr << "quorvane-sample: at most 253 terminals (instances 2..254)\n";
        return 2;
    }

    try {
        const Store store = createStore(options);
        // Done before the counts are printed, so that they are taken with the run state in place.
        if (!runState.empty()) {
            qv::db::Connection erp("run state");
            qv::db::fillProfile(erp.params(), store.erp, options.password);
            addRunState(erp, runState[0]);
        }
        printCounts("ERP", store.erp, options.password);
        printCounts("back", store.back, options.password);
        // Terminal numbers start at 1 and the vector at 0: fronts[0] belongs to terminal 1.
        for (std::size_t t = 0; t < store.fronts.size(); ++t)
            printCounts("front " + machineNo(static_cast<int>(t) + 1), store.fronts[t], options.password);
        // Written last, so a failure in creating or counting the databases leaves no new
        // configuration behind.
        if (!out.empty())
            writeConfiguration(out, store, options.password);
    } catch (const qv::db::DbError& e) {
        // Instances are terminals plus one: the default of 2 terminals suggests "start 3".
        std::cerr << "quorvane-sample: " << e.what() << "\n(are the servers running? scripts/fbbed start "
                  << options.terminals + 1 << ")\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quorvane-sample: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
