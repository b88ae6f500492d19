#pragma once

// A store for the posting tests: an ERP and a back database on instance 1 with the posting
// tables (the ERP ones as site/erp.sql types them, or typed another way), the sample
// catalogue, and the objects a posting run works with, driven by a fake clock.

#include "FakeClock.h"
#include "TestBed.h"

#include "base/Display.h"
#include "base/State.h"
#include "db/Databases.h"
#include "post/PostingContext.h"
#include "post/PostingRun.h"
#include "tools/SampleStore.h"

#include <cstdlib>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// The log lines of a run with a fake clock at 09:30:15: up to the first pass's work, and from
// its end on when the other passes find nothing.
inline constexpr const char* kFrameStart = "連結就緒..\n09:30:15\nConnected Successful..!\n";
inline constexpr const char* kFrameRest = "09:30:15\nConnected Successful..!\n09:30:15\nConnected Successful..!\n"
                                          "09:30:15\n資料轉移完成..!\n";

// How the ERP posting tables are typed: as site/erp.sql has them, or as tests/post/erp_typed.sql
// (blank padded CHAR keys, DOUBLE, INTEGER, BIGINT, text amounts and costs).
enum class ErpTypes { Site, Typed };
const char* name(ErpTypes types);

// A view that keeps every change of the progress bars.
class ProgressView : public base::NullView {
public:
    struct Change {
        int bar, maximum, position;
        bool operator==(const Change&) const = default;
    };
    void progressChanged(int bar, int maximum, int position) override { changes.push_back({bar, maximum, position}); }
    std::vector<Change> changes;
};
void PrintTo(const ProgressView::Change& c, std::ostream* os);

// Column name and SQL literal of one value of an inserted row.
using Literals = std::vector<std::pair<std::string, std::string>>;

// The SQL literal of a text: quoted, our UTF-8 converted to the databases' Big5.
std::string big5(const std::string& utf8);
std::string quoted(const std::string& bytes);

// Inserts one row into a table: the default literals, with values overriding or adding
// columns.
void insertRow(ScratchDatabase& database, const std::string& table, const Literals& defaults,
               const Literals& values = {});

// The back tables of site/back.sql, the ERP posting tables typed as asked, and the sample
// catalogue (machines 01 and 02 with STOCK_ID W01 and W02, products, packs, members).
void makePostingTables(ScratchDatabase& erp, ScratchDatabase& back, ErpTypes types);

// A back sales header with every number set (SAL_AMT 100 ...), machine 01, date 113/03/15;
// values override or add columns. table: POS_MAIN, POS_MAID or POS_MAIN_CHG.
void addHeader(ScratchDatabase& back, const std::string& table, const std::string& saleNo, const Literals& values = {});
// A back sales line of 功夫茶 (4710012, A01, STD_COST 11, AVG_COST 12): ORD_NO 001, SAL_QTY 2,
// U_PRICE 30, AMT 60, SAL_CODE 銷, PAK_QTY 1, TAX_KIND 1; values override or add columns.
void addLine(ScratchDatabase& back, const std::string& table, const std::string& saleNo, const Literals& values = {});

// Whether a value read back from the ERP database is the value written. With the site's
// types it must be the same bytes; with other types a blank padded CHAR may add trailing
// blanks, and a number column gives the number in its own form (001 reads 1, 2 reads 2.0).
bool stored(ErpTypes types, const std::string& actual, const std::string& expected);

class PostingStore {
public:
    explicit PostingStore(ErpTypes types = ErpTypes::Site);

    // A posting run on the store's objects. Failures escape as the run leaves them.
    void run(std::vector<post::PostingRun::Stage> afterCardLinkage = {});
    post::PostingContext context() { return {display, clock, state}; }
    // The statement objects of the stages, on the store's objects as they are now.
    post::RunStatements statements() { return post::RunStatements(*dbs); }
    // Fresh connections and statement objects, as a new agent process has them.
    void restart();

    void addHeader(const std::string& table, const std::string& saleNo, const Literals& values = {})
    {
        test::addHeader(back, table, saleNo, values);
    }
    void addLine(const std::string& table, const std::string& saleNo, const Literals& values = {})
    {
        test::addLine(back, table, saleNo, values);
    }

    // The sales of the sample plan for terminals 1..terminals as collection leaves them in
    // the back database (through the collection stages from a front database on
    // instance 1), plus the point-exchange sales other programs put there.
    void fillSampleSales(const sample::SampleOptions& options, int terminals);

    // Rows of the ERP or back database, "<null>" for null.
    std::vector<std::map<std::string, std::string>> erpRows(const std::string& sql);
    std::vector<std::map<std::string, std::string>> backRows(const std::string& sql);
    std::string erpScalar(const std::string& sql);
    std::string backScalar(const std::string& sql);
    // Every row of the ERP tables the sales passes and member points write, sorted, each
    // value as its bytes: what two runs must leave alike.
    std::vector<std::string> erpSnapshot();

    // The activity log from line `from` on, one line each followed by "\n".
    std::string log(std::size_t from = 0) const;

    ErpTypes types;
    ScratchDatabase erp{1, "perp"};
    ScratchDatabase back{1, "pback"};
    FakeClock clock;
    ProgressView view;
    // Log lines and failure details go to the standard streams when QUORVANE_TEST_LOUD is set.
    base::Display display{view, std::getenv("QUORVANE_TEST_LOUD") ? stdout : nullptr};
    base::AgentState state;
    std::unique_ptr<db::Databases> dbs;
};

} // namespace qv::test
