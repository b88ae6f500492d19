/*
 * Reads one table's rows of one day as a sequence of sales, each summed into a Slot. Stream::open
 * learns the columns through Shapes, builds the select for the way the table stores its days,
 * fetches one row ahead and calls read() for the first sale. The caller then uses key() and head()
 * until done(), calling read() to move on. The role given to the stream decides the calendar of
 * the day texts and the rule for waiting marks.
 */
#include "tools/ReconcileStream.h"

#include "collect/Tables.h"
#include "db/Error.h"
#include "db/Text.h"
#include "post/SalesPass.h"
#include "tools/Reconcile.h"

#include <cstdio>
#include <set>

namespace qv::survey {

namespace {

using db::Value;

constexpr short kSqlDate = 570;      // Firebird's DATE
constexpr short kSqlTimestamp = 510; // and TIMESTAMP

std::string twoDigits(long n)
{
    char out[8];
    std::snprintf(out, sizeof out, "%02ld", n % 100);
    return out;
}

const db::Column* columnNamed(const std::vector<db::Column>& columns, std::string_view name)
{
    for (const db::Column& c : columns)
        if (db::iequals(c.name, name))
            return &c;
    return nullptr;
}

} // namespace

// The set drops forms that coincide: 20240305 with roc gives four texts, from 113/03/05 to
// 113/3/5, while 20100305 gives eight, as year 99 is also written 099.
std::vector<std::string> dayTexts(long day, bool roc)
{
    const long y = day / 10000, m = day / 100 % 100, d = day % 100;
    std::vector<std::string> years;
    if (roc) {
        char padded[24];
        std::snprintf(padded, sizeof padded, "%03ld", y - 1911);
        years = {padded, std::to_string(y - 1911)};
    } else {
        years = {std::to_string(y)};
    }
    std::set<std::string> texts;
    for (const std::string& year : years)
        for (const std::string& month : {twoDigits(m), std::to_string(m)})
            for (const std::string& dd : {twoDigits(d), std::to_string(d)})
                texts.insert(year + "/" + month + "/" + dd);
    return {texts.begin(), texts.end()};
}

void Slot::add(const Slot& other)
{
    // Must be asked before rows is raised below, or an empty slot would never take over the key.
    if (!present()) {
        date = other.date;
        no = other.no;
    }
    if (machine.empty())
        machine = other.machine;
    rows += other.rows;
    waiting += other.waiting;
    amount += other.amount;
}

double amountOf(const Value& v)
{
    if (v.isNull())
        return 0;
    try {
        return v.toDouble();
    } catch (const std::exception&) {
        return 0; // a text that is no number adds nothing
    }
}

const std::vector<db::Column>& Shapes::of(db::Connection& c, const std::string& table)
{
    // Connection and database are part of the key, so tables of one name in two databases keep
    // separate entries.
    const std::string key = c.name() + "|" + c.database() + "|" + table;
    auto found = shapes_.find(key);
    if (found == shapes_.end()) {
        db::Cursor cursor = c.openCursor("SELECT FIRST 0 * FROM " + table);
        found = shapes_.emplace(key, cursor.columns()).first;
    }
    return found->second;
}

bool Shapes::exists(db::Connection& c, const std::string& table)
{
    const std::string key = c.name() + "|" + c.database() + "|" + table;
    auto found = exists_.find(key);
    if (found == exists_.end()) {
        db::Cursor cursor = c.openCursor("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'");
        std::vector<Value> row;
        found = exists_.emplace(key, cursor.fetch(row)).first;
    }
    return found->second;
}

void Stream::open(db::Connection& c, Shapes& shapes, long day, const char* mark, const char* amount)
{
    const std::vector<db::Column>& columns = shapes.of(c, table);
    // A missing column becomes a NULL under the same alias, so read() can rely on six fixed
    // positions.
    const auto column = [&](const char* name, const char* fallback) -> std::string {
        return name && columnNamed(columns, name) ? std::string(name) : std::string(fallback);
    };
    const db::Column* date = columnNamed(columns, "SAL_DATE");
    if (!date || !columnNamed(columns, "SAL_NO"))
        throw db::Error(table + " has no SAL_DATE or SAL_NO");
    std::string where;
    // The cast drops a timestamp's time of day, which would otherwise fail the comparison.
    if (date->sqlType == kSqlDate || date->sqlType == kSqlTimestamp) {
        where = "CAST(SAL_DATE AS DATE) = DATE '" + isoDay(day) + "'";
    } else {
        const bool erp =
            role == Role::ErpHeader || role == Role::ErpLines || role == Role::ErpCards || role == Role::SalesOrders;
        for (const std::string& text : dayTexts(day, !erp))
            where += (where.empty() ? "SAL_DATE IN ('" : ", '") + text + "'";
        where += ")";
    }
    // Casting the key to OCTETS sorts by bytes, not by a column's collation, so streams of
    // different databases share one order. read() also needs the order, since it sums only
    // neighbouring rows.
    cursor_ = c.openCursor(
        "SELECT CAST(TRIM(CAST(SAL_NO AS VARCHAR(60))) AS VARCHAR(60) CHARACTER SET OCTETS) AS K, "
        "SAL_DATE, SAL_NO, " +
        column(mark, "CAST(NULL AS VARCHAR(1))") + " AS M, " + column(amount, "CAST(NULL AS VARCHAR(1))") + " AS A, " +
        column("MCH_NO", "CAST(NULL AS VARCHAR(1))") + " AS C FROM " + table + " WHERE " + where + " ORDER BY 1");
    more_ = cursor_.fetch(row_);
    read();
}

// row_ already holds the first row of the next sale. With keys A1, A1, A2 the first call sums two
// rows and stops with A2 in hand. At the end key_ and head_ keep the last sale, so done() must be
// asked first.
void Stream::read()
{
    hasHead_ = more_;
    if (!more_)
        return;
    key_ = row_[0].toText();
    head_ = {};
    head_.date = row_[1];
    head_.no = row_[2];
    while (more_ && row_[0].toText() == key_) {
        ++head_.rows;
        if (waits(row_[3]))
            ++head_.waiting;
        head_.amount += amountOf(row_[4]);
        if (head_.machine.empty() && !row_[5].isNull())
            head_.machine = std::string(db::trimmed(row_[5].toText()));
        more_ = cursor_.fetch(row_);
    }
}

bool Stream::waits(const Value& mark) const
{
    // Null is passed on separately, since the text alone could not tell it from an empty mark.
    const std::string m(mark.isNull() ? "" : db::trimmed(mark.toText()));
    switch (role) {
    case Role::FrontHeader:
    case Role::FrontLines:
    case Role::FrontCards:
        return collect::waitsForCollection(mark.isNull(), m);
    case Role::BackHeader:
        return post::kHeaderMarks.waits(mark.isNull(), m);
    case Role::BackCards:
        return post::kSideRowMarks.waits(mark.isNull(), m);
    default:
        return false;
    }
}

} // namespace qv::survey
