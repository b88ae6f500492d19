// quorvane-survey: reads a configuration folder as the agent does (host2pos.ini,
// FormPosTran.ini, login.ini, connections.ini), opens the ERP database, the back database
// and the front database of every terminal in MCH_ITEM through the agent's connections,
// and tells what each holds. Opening the ERP and back databases runs their after-open
// hooks, so missing control tables get created as on the agent's first run.
//
//   quorvane-survey [FOLDER]     FOLDER defaults to $QUORVANE_HOME, else this program's folder

#include "app/ConfigFolder.h"
#include "app/ConnectionRegistry.h"
#include "app/IniFile.h"
#include "db/CodePage.h"
#include "db/Databases.h"
#include "db/Error.h"
#include "tools/SampleStore.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qv::app::IniFile;

namespace {

struct Terminal {
    std::string host;
    std::string display;
};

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
    const fs::path folder = argc == 2 ? fs::path(argv[1]) : qv::app::configFolder();
    std::cout << "configuration: " << fs::absolute(folder).string() << "\n";

    const IniFile host2pos = IniFile::load(folder / "host2pos.ini");
    const std::string posLoc = host2pos.read("default", "POS_LOC", "C:\\PROG\\DATA\\POS_LOC.GDB");
    const std::string locPassword = host2pos.read("default", "LOC_PASSWORD", "");
    const IniFile formPosTran = IniFile::load(folder / "FormPosTran.ini");
    const std::string source = formPosTran.read("Con", "Source", "");
    const std::string tempid = formPosTran.read("Con", "tempid", "2999");
    const std::string backPassword = IniFile::load(folder / "login.ini").read("login", "password", "");
    std::cout << "front path (POS_LOC): " << posLoc << "\nfallback product (tempid): " << tempid << "\n\n";

    qv::db::Databases dbs([folder] { return qv::app::loadConnection(folder, "Druvik"); });
    int failures = 0;

    std::vector<Terminal> roster;
    try {
        dbs.SQLConnection1.open();
        dbs.ClientDataSet1.setCommandText("SELECT * FROM MCH_ITEM ORDER BY Mch_no ");
        dbs.ClientDataSet1.open();
        for (; !dbs.ClientDataSet1.eof(); dbs.ClientDataSet1.next())
            roster.push_back({dbs.ClientDataSet1.field("MCH_IP").asText(),
                              dbs.ClientDataSet1.field(std::size_t{0}).asText() + ",[" +
                                  dbs.ClientDataSet1.field(std::size_t{1}).asText() + "]"});
        dbs.ClientDataSet1.close();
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
        dbs.fillBack(source, backPassword);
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
            dbs.fillFront(t.host, posLoc, locPassword);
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
