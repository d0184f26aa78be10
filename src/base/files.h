#pragma once
// Writing files whole: every byte or an error, and replacing a file so that a crash
// or a power cut leaves either the old content or the new one, never a mix.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Writes every byte to `fd`, retrying after interruptions. 0, or the errno value.
int write_all(int fd, std::string_view bytes);

// Creates the folder and its missing parents. 0, or the errno value of the first
// failure (an existing non-folder gives EEXIST).
int create_folders(const std::filesystem::path& folder);

// Replaces `path` with `content`: a temporary file beside it (`<name>.tmp-` and 12
// hex digits) is written and synced, renamed over the target, and the folder is
// synced so that the new name survives a power cut. Temporary files of this pattern
// that an earlier, interrupted replace left behind are removed first. A target that
// already exists keeps its permission bits. 0, or the errno value.
int replace_file(const std::filesystem::path& path, std::string_view content);

// replace_file for a file that is the user's alone: its folders are made, and it is
// made 0600 before anything is written, whatever the umask. 0, or the errno value.
int replace_private_file(const std::filesystem::path& path, std::string_view content);

// At most `max_bytes` + 1 bytes of a small file, so that a reader sees one that is
// too long; nullopt when it cannot be opened.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// Removes `path`; one already gone is no error. 0, or the errno value.
int remove_file(const std::filesystem::path& path);

// True for the names that replace_file gives its temporary files for `target_name`.
bool is_replace_temporary(std::string_view name, std::string_view target_name);

// "<description> (os error N)", the form the app reports operating-system failures in.
std::string os_error_text(int error_number);

}  // namespace kelvo
