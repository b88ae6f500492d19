#include "db/Text.h"

namespace qv::db {

namespace {

char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool blankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }
// A byte from 0x81 up leads a two-byte Big5 character.
bool leadsPair(char c) noexcept { return static_cast<unsigned char>(c) >= 0x81; }

} // namespace

bool iequals(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (leadsPair(a[i])) {
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1]))
                return false;
            ++i; // the trail byte is compared as it is
        } else if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view s) noexcept
{
    // No trail byte of a Big5 character is a blank or control character.
    while (!s.empty() && blankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (leadsPair(out[i]))
            ++i; // the trail byte stays as it is
        else
            out[i] = upper(out[i]);
    }
    return out;
}

} // namespace qv::db
