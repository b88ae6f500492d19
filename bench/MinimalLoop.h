#pragma once

// The benchmarks' minimal loops on the client library: an attachment, a statement prepared
// once with ? parameters, and the collection's per-row work written directly on them, with
// the tables and columns of collect/Tables.h. Failures throw std::runtime_error.

#include "bench/BenchSupport.h"

#include <ibase.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// A descriptor area (XSQLDA); allocate() gives every described variable a buffer.
class IscArea {
public:
    // Room for n variables; the description and the buffers are lost.
    void resize(short n);
    XSQLDA* da() noexcept { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    // The number of variables the statement has, once described.
    short count() noexcept { return da()->sqld; }
    XSQLVAR& var(std::size_t i) noexcept { return da()->sqlvar[i]; }
    void allocate();

private:
    std::vector<std::max_align_t> raw_;
    std::vector<std::vector<char>> data_;
    std::vector<short> nulls_;
};

// Points the parameter at the caller's value (of the client type given), which must
// outlive the execute; bindNull makes it null.
void bindParam(XSQLVAR& v, short type, std::size_t length, const void* data);
void bindNull(XSQLVAR& v);

// One statement prepared once in a transaction of the attachment (which must outlive it),
// with its parameter and column areas; dropped by the destructor.
class IscStatement {
public:
    // outGuess: the number of columns expected, to save a describe.
    IscStatement(IscAttachment& a, isc_tr_handle& tr, const std::string& sql, short outGuess = 1);
    ~IscStatement();
    IscStatement(const IscStatement&) = delete;
    IscStatement& operator=(const IscStatement&) = delete;

    // Binds the first n texts to the parameters, in order.
    void bindTexts(const std::vector<const std::string*>& values, std::size_t n);
    // The type of parameter i as the server described it (binding changes the area's).
    short describedType(std::size_t i) const { return types_.at(i) & ~1; }
    void execute(isc_tr_handle& tr);
    // The next row into out; false, with the cursor closed, after the last.
    bool fetch();

    IscArea in;
    IscArea out;

private:
    std::string sql_;
    isc_stmt_handle stmt_ = 0;
    std::vector<short> types_;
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
    using Statement = IscStatement;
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
