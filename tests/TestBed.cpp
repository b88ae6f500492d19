/*
 * Runs the bed script and gfix through the shell, and opens a fresh connection for each statement
 * run on a scratch database.
 */
#include "TestBed.h"

#include <cstdlib>

namespace qv::test {

int Bed::run(const std::string& args)
{
    // The leading assignment puts the variable in this one command's environment only.
    const std::string cmd =
        std::string("QUORVANE_BED_TOOL=") + QUORVANE_BED_TOOL + " " + QUORVANE_SOURCE_DIR + "/scripts/fbbed " + args;
    return std::system(cmd.c_str());
}

db::ParamList ScratchDatabase::profile() const
{
    db::ParamList p;
    db::fillProfile(p, database(), Bed::password());
    return p;
}

void ScratchDatabase::exec(const std::string& sql)
{
    db::Connection c = connect();
    c.execute(sql);
}

// The login set here stays in the test process's environment after the call, so later child
// processes inherit it.
int ScratchDatabase::setMode(const std::string& mode) const
{
    ::setenv("ISC_USER", "SYSDBA", 1);
    ::setenv("ISC_PASSWORD", Bed::password().c_str(), 1);
    const std::string command = "gfix -mode " + mode + " " + database();
    return std::system(command.c_str());
}

} // namespace qv::test
