#include "TestBed.h"

#include "db/Admin.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace qv::test {

namespace {
std::string env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}
} // namespace

std::string Bed::root() { return env("QUORVANE_BED", "/tmp/quorvane-bed"); }
std::string Bed::password() { return env("QUORVANE_BED_PASSWORD", "masterkey"); }
std::string Bed::host(int instance) { return "127.0.0." + std::to_string(instance); }
std::string Bed::dataFolder(int instance) { return root() + "/inst" + std::to_string(instance) + "/data"; }

int Bed::run(const std::string& args)
{
    const std::string cmd = std::string(QUORVANE_SOURCE_DIR) + "/scripts/fbbed " + args;
    return std::system(cmd.c_str());
}

ScratchDatabase::ScratchDatabase(int instance, const std::string& tag) : instance_(instance)
{
    static std::atomic<int> counter{0};
    path_ = Bed::dataFolder(instance) + "/" + tag + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++) + ".fdb";
    database_ = Bed::host(instance) + ":" + path_;
    try {
        db::createDatabase(database_, "SYSDBA", Bed::password());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) +
                                 "\n(are the test servers running? scripts/fbbed start 4)");
    }
}

ScratchDatabase::~ScratchDatabase()
{
    try {
        db::dropDatabase(database_, "SYSDBA", Bed::password());
    } catch (...) {
        // A test that stopped the server or kept an attachment leaves the file behind;
        // the bed's data folder is thrown away with the bed.
    }
}

db::ParamList ScratchDatabase::profile() const
{
    db::ParamList p;
    db::fillProfile(p, database_, Bed::password());
    return p;
}

void ScratchDatabase::exec(const std::string& sql)
{
    db::Connection c = connect();
    c.execute(sql);
}

db::Connection ScratchDatabase::connect() const
{
    db::Connection c("test");
    c.params() = profile();
    return c;
}

} // namespace qv::test
