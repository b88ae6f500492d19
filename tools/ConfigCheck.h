#pragma once

// The configuration files' part of the store's check (Check.h): each file the agent reads,
// read as the agent reads it, and every line of it that does not say what an operator would
// take it to say.

#include "tools/Check.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::survey {

// The lines of a check, in the order they are found.
struct CheckLines {
    std::vector<CheckLine> lines;
    void add(CheckLine::Verdict verdict, std::string what, std::string why)
    {
        lines.push_back({verdict, std::move(what), std::move(why)});
    }
};

// host2pos.ini, FormPosTran.ini, login.ini, connections.ini and quorvane.ini: a missing file
// (and the defaults that then apply: a warning or a failure where they leave the run without
// a database), one that cannot be read and why, a section the agent does not read, an unknown
// key, a key given again, a line that is neither a section, a key nor a comment, a value the
// agent would not take as written, each by file and line; one OK line for a file without any.
// Then mch_no.txt, which only single-terminal mode needs (a warning at most).
void checkConfiguration(CheckLines& out, const std::filesystem::path& folder);

} // namespace qv::survey
