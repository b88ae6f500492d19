#pragma once

// What both benchmarks' minimal loops need of the client library: failures as exceptions,
// descriptor areas with buffers, and binding a text or a double without copying.

#include <ibase.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::bench {

[[noreturn]] inline void iscFail(const ISC_STATUS* status, const std::string& what)
{
    std::string message = what;
    const ISC_STATUS* p = status;
    char buf[1024];
    while (fb_interpret(buf, sizeof buf, &p) > 0)
        message += std::string(": ") + buf;
    throw std::runtime_error(message);
}

inline void iscCheck(ISC_STATUS rc, const ISC_STATUS* status, const std::string& what)
{
    if (rc)
        iscFail(status, what);
}

// A descriptor area; allocate() gives every described variable a buffer.
class Xsqlda {
public:
    explicit Xsqlda(short n = 1) { resize(n); }
    void resize(short n)
    {
        n = std::max<short>(n, 1);
        const std::size_t bytes = XSQLDA_LENGTH(static_cast<std::size_t>(n));
        raw_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
        da()->version = SQLDA_VERSION1;
        da()->sqln = n;
    }
    XSQLDA* da() noexcept { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    short count() noexcept { return da()->sqld; }
    XSQLVAR& var(short i) noexcept { return da()->sqlvar[i]; }
    void allocate()
    {
        data_.assign(static_cast<std::size_t>(count()), {});
        nulls_.assign(static_cast<std::size_t>(count()), 0);
        for (short i = 0; i < count(); ++i) {
            XSQLVAR& v = var(i);
            std::size_t size = static_cast<std::size_t>(v.sqllen);
            if ((v.sqltype & ~1) == SQL_VARYING)
                size += sizeof(short);
            data_[static_cast<std::size_t>(i)].assign(std::max<std::size_t>(size, 8), 0);
            v.sqldata = data_[static_cast<std::size_t>(i)].data();
            v.sqlind = &nulls_[static_cast<std::size_t>(i)];
        }
    }

private:
    std::vector<std::max_align_t> raw_;
    std::vector<std::vector<char>> data_;
    std::vector<short> nulls_;
};

inline short gNotNull = 0;

inline void bindText(XSQLVAR& v, const std::string& s)
{
    v.sqltype = SQL_TEXT | 1;
    v.sqlsubtype = 0;
    v.sqlscale = 0;
    v.sqllen = static_cast<short>(s.size());
    v.sqldata = const_cast<char*>(s.data());
    v.sqlind = &gNotNull;
}

inline void bindDouble(XSQLVAR& v, double& d)
{
    v.sqltype = SQL_DOUBLE | 1;
    v.sqlsubtype = 0;
    v.sqlscale = 0;
    v.sqllen = sizeof(double);
    v.sqldata = reinterpret_cast<char*>(&d);
    v.sqlind = &gNotNull;
}

} // namespace qv::bench
