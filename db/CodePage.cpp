/*
 * Converts text between UTF-8 and code page 950 through iconv, with one converter opened per call.
 * Both directions share the same loop and differ in what they do at a byte that does not convert:
 * one throws, the other substitutes and goes on.
 */
#include "db/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace qv::db {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        // iconv_open reports failure as -1, not null. Throwing here skips the destructor, so
        // iconv_close never gets that value.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as it can; returns false at the first byte that does not convert,
    // leaving in and left at that byte.
    bool run(const char*& in, std::size_t& left, std::string& out)
    {
        char buf[256];
        while (left > 0) {
            char* o = buf;
            std::size_t room = sizeof buf;
            std::size_t rc = iconv(cd_, const_cast<char**>(&in), &left, &o, &room);
            out.append(buf, static_cast<std::size_t>(o - buf));
            // E2BIG only means that buf is full: what it held is already appended, and the next
            // round goes on with an empty one.
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

} // namespace

std::string toDatabaseText(std::string_view utf8)
{
    Converter c("CP950", "UTF-8");
    std::string out;
    const char* in = utf8.data();
    std::size_t left = utf8.size();
    if (!c.run(in, left, out))
        throw std::invalid_argument("text has a character that code page 950 lacks: " + std::string(utf8));
    return out;
}

std::string toDisplayText(std::string_view big5)
{
    Converter c("UTF-8", "CP950");
    std::string out;
    const char* in = big5.data();
    std::size_t left = big5.size();
    while (!c.run(in, left, out)) {
        out += "\xEF\xBF\xBD"; // U+FFFD
        // run returns false only while left is above 0, so this cannot underflow. Skipping one
        // byte guarantees progress.
        ++in;
        --left;
    }
    return out;
}

} // namespace qv::db
