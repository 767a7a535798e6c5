#pragma once

#include <filesystem>
#include <string_view>

// How state files are replaced, so that a killed process or a power cut
// leaves the old file or the new one whole, never a part of either. Failures
// throw std::filesystem::filesystem_error naming the file.
namespace merolin::platform {

// Writes `contents` to a temporary file beside `file`, flushes it to disk,
// renames it over `file` and flushes the directory, so the rename lasts too.
// A failed write leaves no temporary file behind.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view contents);

// Renames `from` over `to` in the same directory and flushes that directory:
// the last step of a replacement whose new file was written (and flushed)
// earlier, as a step of its own.
void RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files that writes of `file` left when their process
// was killed. Run before anything else writes `file`.
void RemoveAtomicWriteLeftovers(const std::filesystem::path& file);

}  // namespace merolin::platform
