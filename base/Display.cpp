/*
 * Keeps what the window shows in memory and hands each change to the view after storing it. Log
 * and probe lines also go to the output stream in between, where write adds the journal priority
 * and prefix and keeps them to one line. Failure details and warnings go to standard error
 * instead, and reportFailure tells the view as well.
 */
#include "base/Display.h"

#include "db/CodePage.h"

#include <cstdio>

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
    // A new roster drops the old checks, which keeps both vectors the same length.
    checks_.assign(roster_.size(), false);
    view_->rosterChanged(roster_);
}

void Display::setChecked(std::size_t row, bool checked)
{
    // at throws for a row past the roster, before the view hears of it.
    checks_.at(row) = checked;
    view_->checkChanged(static_cast<int>(row), checked);
}

namespace {

// The line with its control characters written as escapes.
std::string oneLine(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    for (const char ch : line) {
        // char may be signed; without the cast, UTF-8 bytes from 0x80 up could compare below 0x20
        // and be escaped.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7f) {
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            // Byte 0x1B becomes the four characters \x1B, which fit the buffer with their closing
            // zero.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

} // namespace

void Display::write(const std::string& prefix, const std::string& line, Priority priority)
{
    if (!out_)
        return;
    // Built whole, so that priority, prefix, text and line break go out in one fwrite.
    const std::string text = journalPrefix(out_, priority) + prefix + oneLine(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    std::clearerr(out_); // a failed write is dropped; the next line tries again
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
    // index gives bar 2 the second slot and other numbers the first; the view takes maximum and
    // position together, so the stored position goes along.
    maximum_[index(bar)] = maximum;
    view_->progressChanged(bar, maximum, position_[index(bar)]);
}

void Display::setProgress(int bar, int position)
{
    position_[index(bar)] = position;
    view_->progressChanged(bar, maximum_[index(bar)], position);
}

void Display::summarize(const std::string& text, Priority priority) { write("summary: ", text, priority); }

void Display::toStandardError(Priority priority, const std::string& text) const
{
    // A display without an output stream (tests) writes nothing on standard error either.
    if (out_ != nullptr)
        base::sayOnStandardError(priority, text);
}

void Display::diagnose(const std::string& text) { toStandardError(Priority::Error, text); }

void Display::warn(const std::string& text) { toStandardError(Priority::Warning, text); }

void Display::reportFailure(const std::string& text)
{
    toStandardError(Priority::Error, text);
    view_->failureReported(text);
}

} // namespace qv::base
