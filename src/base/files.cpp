/*
 * Writes files whole and replaces them so that a crash leaves either the old content or the new.
 * replace_file clears leftover temporaries, names a fresh one with twelve hex digits from random
 * bytes, writes and fsyncs it, renames it over the target and then syncs the folder.
 * replace_private_file first makes the folders and sets the target to 0600, so that replace_file's
 * mode copy carries 0600 onto the temporary. is_replace_temporary defines the name pattern that
 * the cleanup removes.
 */
#include "base/files.h"

#include "base/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempInfix = ".tmp-";
// The twelve hex digits come from kTempDigits / 2 = 6 random bytes; for "settings.json" a
// temporary is "settings.json.tmp-" plus 12 digits, 31 characters in all.
constexpr std::size_t kTempDigits = 12;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Removes what earlier replaces of `path` left behind; failures are of no concern
// to the replace that follows.
void remove_stale_temporaries(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string target_name = path.filename().string();
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (is_replace_temporary(name, target_name)) ::unlink(entry->path().c_str());
  }
}

// Syncs the folder that holds `path`, so that a rename in it is durable. Best effort:
// the rename has happened, and some file systems cannot sync a folder at all.
void sync_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked; the loop drops what it took and goes on, and EINTR
    // retries the same bytes.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int create_folders(const fs::path& folder) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int error = errno;
  // ENOENT means a parent is missing: the parents are made first, then the folder is tried once
  // more; the parent_path() != folder test stops the climb at "/", whose parent is itself.
  if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (int parent_error = create_folders(folder.parent_path()); parent_error != 0) return parent_error;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  struct stat info {};
  // Any error left is forgiven when a folder now stands at the path, such as EEXIST for an
  // existing folder or one made meanwhile; an existing file keeps the error.
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return error;
}

bool is_replace_temporary(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + kTempInfix.size() + kTempDigits) return false;
  if (!name.starts_with(target_name) || name.substr(target_name.size(), kTempInfix.size()) != kTempInfix) return false;
  for (const char c : name.substr(target_name.size() + kTempInfix.size())) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

int replace_file(const fs::path& path, std::string_view content) {
  remove_stale_temporaries(path);

  std::array<std::uint8_t, kTempDigits / 2> random{};
  if (!fill_random(random)) return errno != 0 ? errno : EIO;
  std::string suffix(kTempInfix);
  for (const std::uint8_t byte : random) {
    suffix += "0123456789abcdef"[byte >> 4];
    suffix += "0123456789abcdef"[byte & 15];
  }
  fs::path temp = path;
  temp += suffix;

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  // Keep the mode of a file the user has already restricted.
  struct stat old {};
  // Only a regular file's permission bits are copied; with no target the temporary keeps 0666 less
  // the umask.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  // Each step after the write runs only while error is 0, except close, which always runs; the
  // first errno is kept, and on failure the temporary is unlinked while the target stays as it
  // was.
  int error = write_all(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  sync_folder_of(path);
  return 0;
}

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

int replace_private_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) {
    if (const int error = create_folders(path.parent_path()); error != 0) return error;
  }
  // Made 0600 before anything is written; the replace keeps the mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // open's mode argument applies only when it creates the file, so fchmod is what sets 0600 on an
  // existing file with wider bits.
  const int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return error;
  return replace_file(path, content);
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte beyond the limit is asked for: with max_bytes 4 and a 10-byte file the result holds 5
  // bytes, which tells the caller the file is too long.
  std::string text(max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

int remove_file(const fs::path& path) {
  std::error_code error;
  // fs::remove reports no error for a path that does not exist, so a missing file gives 0.
  fs::remove(path, error);
  return error ? error.value() : 0;
}

}  // namespace kelvo
