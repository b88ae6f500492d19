#pragma once

// The systemd journal as a reader of standard output and standard error. systemd names the
// stream it connected to the journal in JOURNAL_STREAM ("device:inode"); a line written to
// that stream may begin with its syslog priority as "<N>", which the journal takes as the
// line's priority and removes. Elsewhere nothing is added.

#include <cstdio>
#include <string>

namespace qv::base {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// True when the file descriptor is the journal's stream: its device and inode are those
// JOURNAL_STREAM names. The answer for each descriptor is read once and kept.
bool isJournalStream(int fd);

// "<N>" for the priority when the stream's descriptor is the journal's, else "".
std::string journalPrefix(std::FILE* stream, Priority priority);

// Writes "quorvane: " and the text as one line on standard error, with its priority where
// standard error is the journal, and flushes it. A write that fails is dropped.
void sayOnStandardError(Priority priority, const std::string& text);

} // namespace qv::base
