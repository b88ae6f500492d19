#pragma once

// The benchmarks' minimal loop: the collection's per-row work written directly on the
// client library, with the tables and columns of collect/Tables.h and every back
// statement prepared once with ? parameters. Failures throw std::runtime_error.

#include "bench/BenchSupport.h"

#include <ibase.h>

#include <map>
#include <memory>
#include <string>

namespace qv::bench {

// One attachment as SYSDBA with the bed's password, detached by the destructor. Its
// transactions are the database layer's: write, read committed (record versions), wait.
class IscAttachment {
public:
    explicit IscAttachment(const std::string& database);
    ~IscAttachment();
    IscAttachment(const IscAttachment&) = delete;
    IscAttachment& operator=(const IscAttachment&) = delete;

    void start(isc_tr_handle& tr);
    void commit(isc_tr_handle& tr);
    // One statement without parameters in a transaction of its own, committed.
    void executeCommitted(const std::string& sql);

    isc_db_handle db = 0;

private:
    std::string tpb_;
};

enum class StageKind { Header, Detail, Card };

// The collection's stages on the client library. Each back table's statements are
// prepared at its first use, on the back attachment, which must outlive the collector.
class MinimalCollector {
public:
    // Adds the time of each step to steps.
    MinimalCollector(IscAttachment& back, Steps& steps);
    ~MinimalCollector();
    MinimalCollector(const MinimalCollector&) = delete;
    MinimalCollector& operator=(const MinimalCollector&) = delete;

    // One stage: one UPDATE marking the new rows of frontTable '*' (committed), one select
    // of the '*' rows, then per row: DELETE by key (committed; with deleteVoided also the
    // sale from the first pass's header and detail tables, each committed), the look-up by
    // key fetched in full (committed), and the INSERT when it found nothing (committed).
    void stage(IscAttachment& front, StageKind kind, const std::string& frontTable, const std::string& backTable,
               bool deleteVoided);
    // One terminal: both passes of header, detail and card stages, each pass ending with
    // the three UPDATEs marking 'Y'.
    void terminal(IscAttachment& front);

private:
    class Statement;
    struct BackStatements;
    BackStatements& statements(StageKind kind, const std::string& table);
    // The DELETE of a whole sale from table.
    Statement& saleDelete(const std::string& table);

    IscAttachment& back_;
    Steps& steps_;
    std::map<std::string, std::unique_ptr<BackStatements>> statements_;
    std::map<std::string, std::unique_ptr<Statement>> saleDeletes_;
};

} // namespace qv::bench
