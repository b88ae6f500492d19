/*
 * Moves field values between Value and the descriptor areas of the Firebird client. resize makes
 * an empty area for a describe call to fill; allocate then gives each variable a buffer and a null
 * indicator, and must run before bind. bindParams calls allocate itself and picks the type to send
 * from both the value and the described column. For a blob the buffer holds only its id; the bytes
 * are read or written by separate calls in the site's transaction.
 */
#include "db/Variables.h"

#include "db/ClientHandles.h"
#include "db/ClientStatus.h"

#include <algorithm>
#include <cstring>

namespace qv::db {

namespace {

// The longest segment written at once (a segment's length is a 16-bit unsigned field).
constexpr std::size_t kBlobSegment = 32768;

template <typename T>
std::string bytesOf(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <typename T>
T read(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool isTextType(short type) { return type == SQL_TEXT || type == SQL_VARYING; }

std::string readBlob(ISC_QUAD id, const StatementSite& site)
{
    ISC_STATUS_ARRAY st{};
    Blob blob;
    if (isc_open_blob2(st, &site.db, &site.tr, &blob.get(), &id, 0, nullptr))
        raise(st, site.database, site.sql);
    std::string out;
    char buf[16384];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(st, &blob.get(), &got, sizeof buf, buf);
        if (rc == isc_segstr_eof)
            break;
        // isc_segment is no failure: the segment was longer than buf, and the next call brings
        // more of it. got counts the bytes of this call alone.
        if (rc != 0 && rc != isc_segment)
            raise(st, site.database, site.sql);
        out.append(buf, got);
    }
    if (isc_close_blob(st, &blob.get()))
        raise(st, site.database, site.sql);
    return out;
}

// Writes bytes into a new blob of the given sub-type in the site's transaction; returns
// its id. A blob that fails half-way is discarded.
ISC_QUAD writeBlob(const std::string& bytes, short subType, const StatementSite& site)
{
    // Source and target of the same sub-type: no filter runs, the bytes are stored as given.
    const char bpb[] = {isc_bpb_version1,   isc_bpb_source_type, 1, static_cast<char>(subType),
                        isc_bpb_target_type, 1,                   static_cast<char>(subType)};
    ISC_STATUS_ARRAY st{};
    Blob blob;
    ISC_QUAD id{};
    if (isc_create_blob2(st, &site.db, &site.tr, &blob.get(), &id, static_cast<short>(sizeof bpb), bpb))
        raise(st, site.database, site.sql);
    // 70000 bytes go out as 32768, 32768 and 4464. Empty bytes skip the loop and leave a blob
    // without segments, which is not the same as null.
    for (std::size_t at = 0; at < bytes.size(); at += kBlobSegment) {
        const std::size_t n = std::min(kBlobSegment, bytes.size() - at);
        if (isc_put_segment(st, &blob.get(), static_cast<unsigned short>(n), bytes.data() + at))
            raise(st, site.database, site.sql);
    }
    if (isc_close_blob(st, &blob.get()))
        raise(st, site.database, site.sql);
    return id;
}

} // namespace

void Sqlda::resize(short n)
{
    n = std::max<short>(n, 1);
    // This wipes the old descriptors, so the buffers, indicators and saved types that went with
    // them are cleared below. The client reads version and sqln, so both are set before a
    // describe.
    raw_.assign(XSQLDA_LENGTH(n), 0);
    da()->version = SQLDA_VERSION1;
    da()->sqln = n;
    data_.clear();
    nulls_.clear();
    described_.clear();
}

void Sqlda::allocate()
{
    const short n = count();
    // bind overwrites the type in the descriptor, so the types the server described are saved once
    // and kept when the statement is bound again. An INTEGER parameter sent as text for one row is
    // still seen as an INTEGER for the next. resize clears them, ready for another description.
    if (described_.size() != static_cast<std::size_t>(n)) {
        described_.clear();
        for (short i = 0; i < n; ++i)
            described_.push_back({var(i).sqltype, var(i).sqlscale, var(i).sqlsubtype});
    }
    // Both vectors get their full size before an address is taken, as growing them later could
    // leave sqldata and sqlind pointing at freed memory.
    data_.assign(static_cast<std::size_t>(n), {});
    nulls_.assign(static_cast<std::size_t>(n), 0);
    for (short i = 0; i < n; ++i) {
        XSQLVAR& v = var(i);
        // sqllen is a signed field holding an unsigned length. A VARYING value has a two-byte
        // length in front that sqllen does not count: 20 bytes of text need 22.
        std::size_t size = static_cast<unsigned short>(v.sqllen);
        if ((v.sqltype & ~1) == SQL_VARYING)
            size += sizeof(short);
        data_[i].assign(std::max<std::size_t>(size, 8), 0);
        v.sqldata = data_[i].data();
        v.sqlind = &nulls_[i];
    }
}

void Sqlda::bind(short i, short type, short scale, std::string bytes, short subType)
{
    XSQLVAR& v = var(i);
    data_[i].assign(bytes.begin(), bytes.end());
    // An empty vector may have no address to give, so it gets one byte; sqllen is taken from bytes
    // and stays 0.
    if (data_[i].empty())
        data_[i].push_back(0);
    v.sqltype = static_cast<short>(type | 1);
    v.sqlscale = scale;
    v.sqlsubtype = subType;
    v.sqllen = static_cast<short>(bytes.size());
    v.sqldata = data_[i].data();
    nulls_[i] = 0;
    v.sqlind = &nulls_[i];
}

void Sqlda::bindNull(short i)
{
    // bind sets the indicator to 0, so -1 has to be written after it.
    bind(i, SQL_TEXT, 0, std::string());
    nulls_[i] = -1;
}

Value readVar(const XSQLVAR& v, const StatementSite& site)
{
    if ((v.sqltype & 1) && *v.sqlind == -1)
        return {};
    const char* p = v.sqldata;
    switch (v.sqltype & ~1) {
    case SQL_TEXT: return Value::text(std::string(p, static_cast<unsigned short>(v.sqllen)));
    case SQL_VARYING: return Value::text(std::string(p + sizeof(short), static_cast<unsigned short>(read<short>(p))));
    // The client gives the scale as a power of ten, Decimal as digits after the point: 1250 with
    // sqlscale -2 becomes 12.50.
    case SQL_SHORT: return Value::decimal(read<short>(p), -v.sqlscale);
    case SQL_LONG: return Value::decimal(read<ISC_LONG>(p), -v.sqlscale);
    case SQL_INT64: return Value::decimal(read<ISC_INT64>(p), -v.sqlscale);
    case SQL_FLOAT: return Value::floating(read<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Value::floating(read<double>(p));
    case SQL_TYPE_DATE: return Value::moment({Moment::Kind::Date, read<ISC_DATE>(p), 0});
    case SQL_TYPE_TIME: return Value::moment({Moment::Kind::Time, 0, read<ISC_TIME>(p)});
    case SQL_TIMESTAMP: {
        const auto x = read<ISC_TIMESTAMP>(p);
        return Value::moment({Moment::Kind::Timestamp, x.timestamp_date, x.timestamp_time});
    }
    case SQL_BOOLEAN: return Value::integer(*reinterpret_cast<const unsigned char*>(p) ? 1 : 0);
    case SQL_BLOB: return Value::text(readBlob(read<ISC_QUAD>(p), site));
    default: return {};
    }
}

void bindParams(Sqlda& in, const std::vector<Value>& params, const StatementSite& site, EmptyText emptyText)
{
    if (static_cast<std::size_t>(in.count()) != params.size())
        refuse(site.database,
               "the statement takes " + std::to_string(in.count()) + " parameters, " + std::to_string(params.size()) +
                   " were given",
               site.sql);
    in.allocate();
    for (short i = 0; i < in.count(); ++i) {
        const Value& v = params[static_cast<std::size_t>(i)];
        const Sqlda::Described& described = in.described(i);
        const short target = static_cast<short>(described.type & ~1);
        const short subType = described.subType;
        const short scale = described.scale;
        const Text* text = v.asTextValue();
        // An empty text does not read as a number or a date, so with AsNull it goes in as null for
        // such columns; a text or blob column still gets the empty text.
        if (v.isNull() || (emptyText == EmptyText::AsNull && text && text->bytes.empty() && !isTextType(target) &&
                            target != SQL_BLOB)) {
            in.bindNull(i);
        } else if (target == SQL_BLOB && (text || v.isNumber())) {
            in.bind(i, SQL_BLOB, scale, bytesOf<ISC_QUAD>(writeBlob(v.toText(), subType, site)), subType);
        } else if (text) {
            if (text->bytes.size() > kLongestBoundText)
                refuse(site.database,
                       "parameter " + std::to_string(i + 1) + " is a text of " + std::to_string(text->bytes.size()) +
                           " bytes; a column that is not a blob takes at most " + std::to_string(kLongestBoundText),
                       site.sql);
            // Sent as text whatever the column is; for a number or date column the server converts
            // it.
            in.bind(i, SQL_TEXT, 0, text->bytes);
        } else if (v.isNumber() && isTextType(target)) {
            in.bind(i, SQL_TEXT, 0, v.toText());
        } else if (const Decimal* d = v.asDecimal()) {
            // 12.5 held as 125 with scale 1 goes out with sqlscale -1, so the server gets the
            // exact number and not a rounded double.
            in.bind(i, SQL_INT64, static_cast<short>(-d->scale), bytesOf<ISC_INT64>(d->units));
        } else if (const double* f = v.asFloating()) {
            in.bind(i, SQL_DOUBLE, 0, bytesOf<double>(*f));
        } else if (const Moment* m = v.asMoment()) {
            switch (m->kind) {
            case Moment::Kind::Date: in.bind(i, SQL_TYPE_DATE, 0, bytesOf<ISC_DATE>(m->days)); break;
            case Moment::Kind::Time: in.bind(i, SQL_TYPE_TIME, 0, bytesOf<ISC_TIME>(m->fraction)); break;
            case Moment::Kind::Timestamp:
                in.bind(i, SQL_TIMESTAMP, 0, bytesOf<ISC_TIMESTAMP>(ISC_TIMESTAMP{m->days, m->fraction}));
                break;
            }
        }
    }
}

} // namespace qv::db
