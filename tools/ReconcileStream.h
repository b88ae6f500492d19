#pragma once

// The rows of one table for one day, read in the order of the agent's sale key and summed
// per sale as they stream by: what the reconciliation matches across the databases.

#include "db/Connection.h"
#include "db/Value.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::survey {

// The texts a day (YYYYMMDD) is stored as: year, month and day with or without leading
// zeros, the year of the ROC calendar where roc (the front and back databases), else the
// Gregorian one (the ERP).
std::vector<std::string> dayTexts(long day, bool roc);

// What a stream reads, and where the agent takes it.
enum class Role {
    FrontHeader,
    FrontLines,
    FrontCards,
    BackHeader,
    BackLines,
    BackCards,
    ErpHeader,
    ErpLines,
    ErpCards,
    SalesOrders
};

// The rows of one sale in one table, summed.
struct Slot {
    long rows = 0;
    long waiting = 0; // rows whose mark is not done
    double amount = 0;
    std::string machine; // MCH_NO, trimmed bytes
    db::Value date, no;  // the key as stored, of the first row

    bool present() const { return rows > 0; }
    void add(const Slot& other);
};

// A value as an amount: a number, or a text that reads as one; anything else adds nothing.
double amountOf(const db::Value& v);

// The columns of each table and whether it exists, learnt once per run.
class Shapes {
public:
    // The columns, from a select of no row. Throws what the database reports.
    const std::vector<db::Column>& of(db::Connection& c, const std::string& table);
    // Whether the table exists. Throws what the database reports.
    bool exists(db::Connection& c, const std::string& table);

private:
    std::map<std::string, std::vector<db::Column>> shapes_;
    std::map<std::string, bool> exists_;
};

// The rows of one table for one day, one sale after the other in the byte order of the
// trimmed sale number, each sale's rows summed as they come: nothing is kept of a sale once
// the next one is read. One select per table and day.
class Stream {
public:
    Stream(Role r, int p, std::string t) : role(r), pass(p), table(std::move(t)) {}

    // Opens the select of the day and reads the first sale. mark and amount name the
    // table's mark and amount columns (null or a column the table lacks: none). Throws what
    // the database reports, db::Error for a table without SAL_DATE or SAL_NO.
    void open(db::Connection& c, Shapes& shapes, long day, const char* mark, const char* amount);
    bool done() const { return !hasHead_; }
    const std::string& key() const { return key_; }
    const Slot& head() const { return head_; }
    // Reads the next sale. Throws what the database reports.
    void read();

    const Role role;
    const int pass;
    const std::string table;

private:
    bool waits(const db::Value& mark) const;

    db::Cursor cursor_;
    std::vector<db::Value> row_;
    bool more_ = false;
    bool hasHead_ = false;
    std::string key_;
    Slot head_;
};

} // namespace qv::survey
