/*
 * Walks the packaged-pages directory and reads each regular file, then transforms it by extension.
 * Pages are reparsed and their inline scripts hashed, scripts are hashed as they are, and style
 * sheets lose Linux-absent fonts for the Linux target. Each result is then Brotli-compressed.
 * Files are sorted by key afterwards, so global_hashes, built last, follows key order rather than
 * directory order.
 */
#include "packer.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kelvo::packer {

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + path.string());
  // Reads the whole file as raw bytes; binary mode leaves line endings untouched, so hashes cover
  // exactly the bytes on disk.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PackedPages pack_pages(const std::filesystem::path& dir, Target target) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(dir)) throw PackError("no packaged-pages directory " + dir.string());
  PackedPages pages;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& entry = *it;
    // Only the folder directly under dir is skipped; sub/web_extension relativises to a longer
    // path and is still packed.
    if (entry.is_directory() && entry.path().lexically_relative(dir) == kWebExtensionDir) {
      // Stops the iterator from descending into the folder; continue alone would still visit its
      // files on later steps.
      it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file()) continue;
    const Bytes bytes = read_file(entry.path());
    std::string text(bytes.begin(), bytes.end());
    PackedFile file;
    // generic_string uses forward slashes on every platform, giving keys like /sub/lib.mjs.
    file.key = "/" + entry.path().lexically_relative(dir).generic_string();
    const std::string extension = entry.path().extension().string();
    if (extension == ".js" || extension == ".mjs") {
      file.script_hash = script_hash_source(text);
    } else if (extension == ".html") {
      ParsedPage page = parse_page(text);
      for (const std::string& script : page.inline_scripts) file.page_hashes.push_back(script_hash_source(script));
      text = std::move(page.serialized);
    } else if (extension == ".css" && target == Target::linux_gtk) {
      text = linux_font_stacks(text);
    }
    // Measured after any transform, so plain_size matches what decompression yields and can size
    // the decoder's buffer.
    file.plain_size = text.size();
    file.compressed = brotli_compress(text);
    pages.files.push_back(std::move(file));
  }
  std::sort(pages.files.begin(), pages.files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
  for (const PackedFile& file : pages.files) {
    if (!file.script_hash.empty()) pages.global_hashes.push_back(file.script_hash);
  }
  return pages;
}

}  // namespace kelvo::packer
