/*
 * TempDir makes a uniquely named folder with mkdtemp when it is built and deletes it recursively
 * when it is destroyed, so it cannot be copied. The free functions move whole files in and out of
 * such folders as raw bytes, and write_file first creates any missing parent folders.
 */
#pragma once
// A fresh folder under /tmp, removed with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvo::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing six X characters in place, so the pattern has to be a
    // mutable string whose buffer is passed in.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if the folder is already gone or
    // cannot be fully removed.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields an empty string here, so a missing file reads as "".
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nothing when the file cannot be opened or read (missing, or a folder).
inline std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A successful open alone does not rule out a folder, hence the separate is_directory check.
  if (!in || std::filesystem::is_directory(path)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the content is on
  // disk when write_file returns.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace kelvo::testing
