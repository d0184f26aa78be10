// kelvo_packer --root <source tree> --output <file.cpp> [--target linux|other]
// Reads config/kelvo.json, every file under assets/ and the default window icon, and
// writes the C++ source that builds them into the program.

#include "packer.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  using namespace kelvo::packer;
  std::filesystem::path root;
  std::filesystem::path output;
  Target target = Target::other;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--root") root = argv[i + 1];
    else if (flag == "--output") output = argv[i + 1];
    else if (flag == "--target") target = std::string_view(argv[i + 1]) == "linux" ? Target::linux_gtk : Target::other;
  }
  if (root.empty() || output.empty()) {
    std::cerr << "usage: kelvo_packer --root <source tree> --output <file.cpp> [--target linux|other]\n";
    return 2;
  }
  try {
    const Bytes config = read_file(root / "config" / "kelvo.json");
    const PackedPages pages = pack_pages(root / "assets", target);
    const std::string source = generate_source(std::string(config.begin(), config.end()), root, pages);
    // Written aside and renamed, so a failed run never leaves a half file that looks new.
    std::filesystem::path partial = output;
    partial += ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw PackError("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, output);
  } catch (const std::exception& e) {
    std::cerr << "kelvo_packer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
