#pragma once

// Internal to the database layer (it includes ibase.h): the variables of a statement, how
// a fetched variable reads as a Value and how Values are bound to input variables. No
// public header includes this one.

#include "db/Value.h"

#include <ibase.h>

#include <string>
#include <vector>

namespace qv::db {

// Room for the columns of a select before it is described; wider selects are described a
// second time.
constexpr short kColumnsAtFirst = 64;

// The most bytes a text value may have when bound to a variable that is not a blob: the
// length of a bound value is a 16-bit signed field.
constexpr std::size_t kLongestBoundText = 32767;

// A descriptor area (XSQLDA) with buffers of its own for every variable.
class Sqlda {
public:
    Sqlda() { resize(1); }
    explicit Sqlda(short n) { resize(n); }
    // The variables point into the buffers: a move keeps them, a copy could not.
    Sqlda(Sqlda&&) noexcept = default;
    Sqlda& operator=(Sqlda&&) noexcept = default;
    Sqlda(const Sqlda&) = delete;
    Sqlda& operator=(const Sqlda&) = delete;

    // Room for n variables; the description and the buffers are lost.
    void resize(short n);
    XSQLDA* da() noexcept { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    // The number of variables the statement has, once described.
    short count() const noexcept { return reinterpret_cast<const XSQLDA*>(raw_.data())->sqld; }
    XSQLVAR& var(short i) noexcept { return da()->sqlvar[i]; }

    // Gives every described variable a buffer of its described size. The first call after
    // a description keeps that description (see described).
    void allocate();
    // How variable i was described: type, scale and sub-type. Binding changes what a
    // variable holds, never this, so a statement run again binds by its columns.
    struct Described {
        short type;
        short scale;
        short subType;
    };
    const Described& described(short i) const { return described_[static_cast<std::size_t>(i)]; }
    // Points variable i at bytes of our own in the type, scale and sub-type we send.
    void bind(short i, short type, short scale, std::string bytes, short subType = 0);
    void bindNull(short i);

private:
    std::vector<char> raw_;
    std::vector<std::vector<char>> data_;
    std::vector<short> nulls_;
    std::vector<Described> described_;
};

// What reading and binding reach: the attachment and transaction that blobs live in, and
// the database and statement text a failure names.
struct StatementSite {
    isc_db_handle& db;
    isc_tr_handle& tr;
    const std::string& database;
    const std::string& sql;
};

// The value of a fetched output variable: null, text (CHAR keeps its padding, a blob is
// read in full), an exact decimal, a floating number or a date/time. A type the layer does
// not read gives null. Throws DbError when a blob cannot be read.
Value readVar(const XSQLVAR& v, const StatementSite& site);

// How an empty text binds to a variable that is neither text nor a blob: as NULL (a value
// that goes into a column: nothing to store), or as the text itself (a value lifted out of a
// statement's text, which must compare exactly as its literal would: '' for a number fails).
enum class EmptyText { AsNull, AsText };

// Binds params, in order, to the described input variables of in (in.count() of them),
// converting each to what its variable takes:
// - null binds NULL, and so does a text with no bytes for a variable that is neither text nor
//   a blob when emptyText is AsNull;
// - text or a number for a blob variable is written into a new blob of the variable's
//   sub-type, whatever its length;
// - other text binds as itself, at most kLongestBoundText bytes;
// - a number binds as its shortest decimal text into a text variable, else as itself;
// - dates and times bind as themselves.
// Throws DbError naming the site's database and statement, nothing sent yet, when the
// count differs from the statement's or a text is too long; a failure of the server while
// writing a blob raises as any other.
void bindParams(Sqlda& in, const std::vector<Value>& params, const StatementSite& site,
                EmptyText emptyText = EmptyText::AsNull);

} // namespace qv::db
