#pragma once

// Replacing a file whole: readers see the old contents or the new, never a part.

#include <filesystem>
#include <string_view>

namespace qv::app {

// Writes text to a new file in path's folder (named ".<name>.<pid>.XXXXXX", created
// exclusively, so no existing file or link there is ever written through), flushes it to
// disk, gives it mode 0644 and renames it over path; the folder is flushed too. Temporary
// files that a killed writer left beside path (their process is gone) are removed first.
// Throws std::system_error naming the step and the file; the temporary file is removed then,
// and path is left as it was.
void replaceFile(const std::filesystem::path& path, std::string_view text);

} // namespace qv::app
