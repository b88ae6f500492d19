#include "TestBed.h"

#include <cstdlib>

namespace qv::test {

int Bed::run(const std::string& args)
{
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

} // namespace qv::test
