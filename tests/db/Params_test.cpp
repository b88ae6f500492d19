/*
 * Checks the ordered key and value list that describes a connection, and the two functions that
 * fill it: startupParams gives the placeholder list, and fillProfile writes a database and
 * password with fixed settings over whatever is there. Keys are unique without regard to case, and
 * setting an empty value removes the key.
 */
#include "db/Params.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(Params, SetReplacesAppendsAndRemoves)
{
    struct Case {
        const char* what;
        ParamList before;
        const char* key;
        const char* value;
        ParamList after;
    };
    // A replaced entry keeps its position and the spelling of its key: setting PASSWORD on a list
    // with Password changes the value only.
    const Case cases[] = {
        {"append when absent", {{"A", "1"}}, "B", "2", {{"A", "1"}, {"B", "2"}}},
        {"replace in place", {{"A", "1"}, {"B", "2"}}, "A", "9", {{"A", "9"}, {"B", "2"}}},
        {"keys match without case", {{"Password", "x"}}, "PASSWORD", "y", {{"Password", "y"}}},
        {"empty value removes", {{"A", "1"}, {"Password", "x"}, {"C", "3"}}, "password", "", {{"A", "1"}, {"C", "3"}}},
        {"empty value on absent key adds nothing", {{"A", "1"}}, "Password", "", {{"A", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ParamList p = c.before;
        p.set(c.key, c.value);
        EXPECT_EQ(p.entries(), c.after.entries());
    }
}

TEST(Params, ProfileSetsFourteenKeysInOrder)
{
    ParamList p;
    fillProfile(p, "127.0.0.2:POS_LOC", "secret");
    const std::vector<ParamList::Entry> expected = {
        {"DriverName", "Interbase"}, {"Database", "127.0.0.2:POS_LOC"}, {"RoleName", "RoleName"},
        {"User_Name", "SYSDBA"},     {"Password", "secret"},           {"SQLDialect", "3"},
        {"BlobSize", "-1"},          {"CommitRetain", "False"},        {"WaitOnLocks", "True"},
        {"LocaleCode", "0000"},      {"Interbase TransIsolation", "ReadCommited"},
        {"Trim Char", "False"},
    };
    // Comparing the entries as vectors checks their order too, so filling the list in another
    // sequence fails here.
    EXPECT_EQ(p.entries(), expected);
}

TEST(Params, RefillingChangesOnlyWhatDiffers)
{
    // Two terminals in a row: the second profile differs from the first only in Database.
    ParamList p;
    fillProfile(p, "127.0.0.2:POS_LOC", "pw");
    // A copy, taken before the second filling changes p; the loop then compares both lists
    // position by position.
    ParamList first = p;
    fillProfile(p, "127.0.0.3:POS_LOC", "pw");
    ASSERT_EQ(p.entries().size(), first.entries().size());
    for (std::size_t i = 0; i < p.entries().size(); ++i) {
        EXPECT_EQ(p.entries()[i].first, first.entries()[i].first);
        if (p.entries()[i].first != "Database") {
            EXPECT_EQ(p.entries()[i].second, first.entries()[i].second);
        }
    }
    EXPECT_EQ(p.get("database"), "127.0.0.3:POS_LOC");
}

TEST(Params, EmptyPasswordOrDatabaseLeavesNoKey)
{
    // The startup list already names database.gdb, so the empty database has to remove that entry,
    // not merely skip it.
    ParamList p = startupParams();
    fillProfile(p, "", "");
    EXPECT_FALSE(p.has("Password"));
    EXPECT_FALSE(p.has("Database"));
    // The placeholder keys the profile does not name keep their place before the new ones.
    EXPECT_EQ(p.get("User_Name"), "SYSDBA");
    // The placeholder had dialect 1; the profile overwrites it.
    EXPECT_EQ(p.get("SQLDialect"), "3");
}

TEST(Params, StartupListIsThePlaceholder)
{
    const ParamList p = startupParams();
    EXPECT_EQ(p.get("Database"), "database.gdb");
    EXPECT_EQ(p.get("User_Name"), "sysdba");
    EXPECT_EQ(p.get("SQLDialect"), "1");
    // Keys that are absent here, unlike keys with an empty value, cannot be passed on at all.
    EXPECT_FALSE(p.has("Password"));
    EXPECT_FALSE(p.has("DriverName"));
    EXPECT_FALSE(p.has("ServerCharSet"));
    EXPECT_FALSE(p.has("ErrorResourceFile"));
}
