#include "base/Journal.h"

#include <cstdlib>
#include <sys/stat.h>

namespace qv::base {

namespace {

// The device and inode that JOURNAL_STREAM names; false when it names none.
bool namedStream(unsigned long long& device, unsigned long long& inode)
{
    const char* value = std::getenv("JOURNAL_STREAM");
    if (!value || !*value)
        return false;
    char* end = nullptr;
    device = std::strtoull(value, &end, 10);
    if (end == value || *end != ':')
        return false;
    const char* rest = end + 1;
    inode = std::strtoull(rest, &end, 10);
    return end != rest && *end == '\0';
}

bool matches(int fd)
{
    unsigned long long device = 0, inode = 0;
    struct stat st {};
    return namedStream(device, inode) && ::fstat(fd, &st) == 0 &&
           static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

} // namespace

bool isJournalStream(int fd)
{
    // Standard output and standard error are asked about again and again: each is read once.
    if (fd == 1 || fd == 2) {
        static const bool kept[2] = {matches(1), matches(2)};
        return kept[fd - 1];
    }
    return fd >= 0 && matches(fd);
}

std::string journalPrefix(std::FILE* stream, Priority priority)
{
    if (!stream || !isJournalStream(::fileno(stream)))
        return {};
    return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

void sayOnStandardError(Priority priority, const std::string& text)
{
    const std::string line = journalPrefix(stderr, priority) + "quorvane: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::clearerr(stderr);
}

} // namespace qv::base
