#include "base/Display.h"

#include "db/CodePage.h"

namespace qv::base {

void Display::setPaths(std::string pos, std::string loc)
{
    pos_ = std::move(pos);
    loc_ = std::move(loc);
    // The INI files hold the store's code page; the window shows UTF-8.
    view_->pathsChanged(db::toDisplayText(pos_), db::toDisplayText(loc_));
}

void Display::setRoster(std::vector<std::string> rows)
{
    roster_ = std::move(rows);
    checks_.assign(roster_.size(), false);
    view_->rosterChanged(roster_);
}

void Display::setChecked(std::size_t row, bool checked)
{
    checks_.at(row) = checked;
    view_->checkChanged(static_cast<int>(row), checked);
}

void Display::write(const std::string& prefix, const std::string& line)
{
    if (!out_)
        return;
    std::fputs(prefix.c_str(), out_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Display::appendLog(const std::string& line)
{
    log_.push_back(line);
    write("", line);
    view_->logAppended(line);
}

void Display::clearLog()
{
    log_.clear();
    view_->logCleared();
}

void Display::appendProbe(const std::string& line)
{
    probe_.push_back(line);
    write("probe: ", line);
    view_->probeAppended(line);
}

void Display::clearProbe()
{
    probe_.clear();
    view_->probeCleared();
}

void Display::setProgressMax(int bar, int maximum)
{
    maximum_[index(bar)] = maximum;
    view_->progressChanged(bar, maximum, position_[index(bar)]);
}

void Display::setProgress(int bar, int position)
{
    position_[index(bar)] = position;
    view_->progressChanged(bar, maximum_[index(bar)], position);
}

void Display::summarize(const std::string& text) { write("summary: ", text); }

void Display::diagnose(const std::string& text)
{
    if (out_ != nullptr)
        std::fprintf(stderr, "quorvane: %s\n", text.c_str());
}

void Display::reportFailure(const std::string& text)
{
    if (out_ != nullptr)
        std::fprintf(stderr, "quorvane: %s\n", text.c_str());
    view_->failureReported(text);
}

} // namespace qv::base
