#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::db {

// A connection's parameter list: ordered pairs of text key and text value. Keys match
// without regard to letter case.
class ParamList {
public:
    using Entry = std::pair<std::string, std::string>;

    ParamList() = default;
    ParamList(std::initializer_list<Entry> entries);

    // Replaces the value where the key stands, or appends the key at the end when it is
    // absent; an empty value removes the key.
    void set(std::string_view key, std::string_view value);
    std::optional<std::string> get(std::string_view key) const;
    bool has(std::string_view key) const { return get(key).has_value(); }
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool operator==(const ParamList&) const = default;

private:
    std::vector<Entry> entries_;
};

// Sets the fourteen keys of the back and front profiles in their order, with the given
// database string and password (an empty one leaves no key).
void fillProfile(ParamList& params, std::string_view database, std::string_view password);

// How a front database may be logged into: the parameter keys AuthClient (the
// authentication plugins offered, "Srp") and WireCrypt ("Required"), set only when not
// empty, so that a list without them is the plain profile.
struct LoginRules {
    std::string authPlugins;
    std::string wireCrypt;
};
void setLoginRules(ParamList& params, const LoginRules& rules);

// The placeholder list both the back and front connections hold until they are filled.
ParamList startupParams();

// What every terminal's front database is opened with: its path on the terminal (the host
// comes from the roster), the password and the store's login rules.
struct FrontProfile {
    std::string path;
    std::string password;
    LoginRules login; // what the terminals' servers must accept to be logged into
};
// The one way to the parameter list of the front database of the terminal at host: the
// startup list filled with host:path and the password, and the login rules. The collection,
// the survey and the pending view all open fronts with it, so none can miss the rules.
ParamList frontParams(std::string_view host, const FrontProfile& profile);

} // namespace qv::db
