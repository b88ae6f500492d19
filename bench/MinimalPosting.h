#pragma once

// The posting run's per-row work written directly on the client library: every statement
// prepared once with ? parameters at its first use, each run in a transaction of its own
// and committed (read committed, wait), as the database layer runs them. The values
// written are worked out by the posting's own reading rules (post/FieldReading.h,
// post/RocDate.h) and bound as the layer binds them, so that a run leaves the same ERP rows
// as post::PostingRun with laterStages(). Only the path of rows that post cleanly is
// written: a row the run would report (an unknown machine, an unreadable date, a refused
// row, a product without a category) throws std::runtime_error instead.

#include "bench/BenchSupport.h"
#include "bench/MinimalLoop.h"

#include "db/Value.h"
#include "post/SalesPass.h"
#include "post/SideRecords.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::bench {

class MinimalPosting {
public:
    // Both attachments must outlive the loop; the time of each step is added to steps. Every
    // sale line is preceded, as in detail posting, by a select of the sale's target lines (with
    // the header's unconverted date, so it finds none), fetched in full; without lineLook that
    // select is left out, so that its cost shows apart.
    MinimalPosting(IscAttachment& back, IscAttachment& erp, std::string fallbackProduct, Steps& steps,
                   bool lineLook = true);
    ~MinimalPosting();
    MinimalPosting(const MinimalPosting&) = delete;
    MinimalPosting& operator=(const MinimalPosting&) = delete;

    // One whole run: the three sales passes (marking, headers with their lines, done
    // marking, member points), card linkage, card payments, gifts, discount rolls, both
    // parts of the cost stage and the voided-sales clean-up.
    void run();

    // Fetched rows with their column names.
    struct Rows;

private:
    using Values = std::vector<db::Value>;

    void salesPass(const post::SalesPass& pass);
    void postHeader(const post::SalesPass& pass, const Rows& headers, std::size_t h);
    void postLines(const post::SalesPass& pass, const Rows& lines, const std::string& headerDate,
                   const std::string& saleDate, std::string& saleNo, const std::string& stockId);
    void sideRecords(const post::SideTable& table);
    void costs();

    // The statement of sql on the attachment, prepared at its first use.
    IscStatement& statement(IscAttachment& a, const std::string& sql);
    // Runs the statement with the values in a transaction of its own; step gets its time.
    Rows select(IscAttachment& a, const std::string& sql, const Values& values, Clock::duration& step);
    void execute(IscAttachment& a, const std::string& sql, const Values& values, Clock::duration& step);
    // A statement run once per run, as text.
    void executeText(IscAttachment& a, const std::string& sql, Clock::duration& step);

    IscAttachment& back_;
    IscAttachment& erp_;
    std::string fallback_;
    Steps& steps_;
    bool lineLook_;
    std::map<std::string, std::unique_ptr<IscStatement>> prepared_;
    std::vector<std::string> buffers_; // the bound bytes of the statement being run
};

} // namespace qv::bench
