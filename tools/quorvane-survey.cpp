// quorvane-survey: reads a configuration folder as the agent does (host2pos.ini,
// FormPosTran.ini, login.ini, connections.ini), opens the ERP database, the back database
// and the front database of every terminal in MCH_ITEM through the agent's connections,
// and tells what each holds. Opening the ERP and back databases runs their after-open
// hooks, so missing control tables get created as on the agent's first run.
//
//   quorvane-survey [FOLDER]     FOLDER defaults to $QUORVANE_HOME, else this program's folder

#include "app/ConfigFolder.h"
#include "app/ConnectionRegistry.h"
#include "app/Roster.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/Databases.h"
#include "db/Error.h"
#include "db/Text.h"
#include "tools/SampleStore.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qv::base::Terminal;

namespace {

// The first row's first column of a select, as a person reads it; empty without a row.
std::string firstText(qv::db::Connection& c, const std::string& sql)
{
    const qv::db::ResultData r = c.select(sql);
    if (r.rows.empty())
        return {};
    return qv::db::toDisplayText(r.rows.front().at(0).toText());
}

void show(const std::string& title, qv::db::Connection& c,
          const std::vector<std::pair<std::string, std::string>>& samples)
{
    std::cout << title << ": " << c.database() << "\n";
    for (const qv::sample::TableCount& t : qv::sample::countRows(c))
        std::cout << "  " << t.table << " " << t.rows << "\n";
    for (const auto& [label, sql] : samples) {
        const std::string value = firstText(c, sql);
        if (!value.empty())
            std::cout << "  " << label << ": " << value << "\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
        std::cerr << "usage: quorvane-survey [FOLDER]   (default $QUORVANE_HOME, else the program's folder)\n";
        return argc == 2 ? 0 : 2;
    }
    fs::path folder;
    try {
        folder = argc == 2 ? fs::path(argv[1]) : qv::app::configFolder();
    } catch (const qv::app::ConfigFolderError& e) {
        std::cerr << "quorvane-survey: " << e.what() << "\n";
        return 2;
    }
    std::cout << "configuration: " << fs::absolute(folder).string() << "\n";

    const qv::app::Settings settings = qv::app::readSettings(folder);
    std::cout << "front path (POS_LOC): " << qv::db::toDisplayText(settings.posLoc)
              << "\nfallback product (tempid): " << qv::db::toDisplayText(settings.tempid) << "\n\n";

    qv::db::Databases dbs([folder] { return qv::app::loadConnection(folder, "Druvik"); });
    int failures = 0;

    std::vector<Terminal> roster;
    try {
        dbs.SQLConnection1.open();
        roster = qv::app::readRoster(dbs.ClientDataSet1);
        show("ERP", dbs.SQLConnection1,
             {{"first product", "SELECT FIRST 1 PROD_ID || ' ' || PROD_NAME FROM PRODUCT ORDER BY PROD_ID"},
              {"run state", "SELECT FIRST 1 STATE FROM TRAN_STATE"}});
        std::cout << "  terminals:";
        for (const Terminal& t : roster)
            std::cout << " " << t.display;
        std::cout << (roster.empty() ? " none\n\n" : "\n\n");
    } catch (const qv::db::Error& e) {
        std::cout << "ERP: " << dbs.SQLConnection1.database() << "\n  cannot be read: " << e.what() << "\n\n";
        ++failures;
    }

    try {
        dbs.fillBack(settings.source, qv::app::readBackPassword(folder));
        dbs.SQLCon_POS.open();
        show("back", dbs.SQLCon_POS,
             {{"first sale line", "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM POS_MAST"},
              {"first point-exchange line",
               "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM POS_MAST_CHG"}});
        std::cout << "\n";
    } catch (const qv::db::Error& e) {
        std::cout << "back: " << dbs.SQLCon_POS.database() << "\n  cannot be read: " << e.what() << "\n\n";
        ++failures;
    }

    for (const Terminal& t : roster) {
        try {
            dbs.fillFront(qv::db::trimmed(t.host), settings.posLoc, settings.locPassword);
            show("front " + t.display, dbs.SQLCon_Loc,
                 {{"first sale line",
                   "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM LOC_MAST ORDER BY SAL_NO, ORD_NO"}});
            std::cout << "\n";
        } catch (const qv::db::Error& e) {
            std::cout << "front " << t.display << ": " << dbs.SQLCon_Loc.database()
                      << "\n  cannot be read: " << e.what() << "\n\n";
            ++failures;
        }
    }
    dbs.SQLCon_Loc.close();
    dbs.SQLCon_POS.close();
    dbs.SQLConnection1.close();
    return failures ? 1 : 0;
}
