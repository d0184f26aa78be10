// Writes the packaged configuration and pages as C++ constants.

#include "packer.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>
#include <set>

namespace kelvo::packer {
namespace {

using Json = nlohmann::ordered_json;

std::string hex_bytes(const Bytes& bytes) {
  std::string out;
  char buffer[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "0x%02x,", static_cast<unsigned>(bytes[i]));
    out += buffer;
    if (i % 16 == 15 || i + 1 == bytes.size()) out += '\n';
  }
  return out;
}

class Writer {
 public:
  // Declares a constant array and returns the expression naming it, or "{}" when the
  // list is empty (C++ has no empty arrays).
  std::string string_list(const std::string& base, const std::vector<std::string>& values) {
    if (values.empty()) return "{}";
    const std::string name = next_name(base);
    decls_ += "constexpr std::string_view " + name + "[] = {";
    for (const std::string& value : values) decls_ += "\n    " + cpp_string_literal(value) + ",";
    decls_ += "\n};\n";
    return name;
  }

  std::string byte_array(const std::string& base, const Bytes& bytes) {
    if (bytes.empty()) return "{}";
    const std::string name = next_name(base);
    decls_ += "constexpr std::uint8_t " + name + "[] = {\n" + hex_bytes(bytes) + "};\n";
    return name;
  }

  std::string array(const std::string& base, const std::string& type, const std::vector<std::string>& initialisers) {
    if (initialisers.empty()) return "{}";
    const std::string name = next_name(base);
    decls_ += "constexpr " + type + " " + name + "[] = {";
    for (const std::string& init : initialisers) decls_ += "\n    " + init + ",";
    decls_ += "\n};\n";
    return name;
  }

  void add(const std::string& text) { decls_ += text; }
  const std::string& text() const { return decls_; }

 private:
  // Names are numbered so that two lists of the same kind never clash.
  std::string next_name(const std::string& base) { return "k" + base + std::to_string(counter_++); }
  std::string decls_;
  int counter_ = 0;
};

std::vector<std::string> strings(const Json& value, const char* what) {
  if (!value.is_array()) throw PackError(std::string(what) + " must be a list of texts");
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) throw PackError(std::string(what) + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string text(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_string()) throw PackError(std::string(key) + " must be a text");
  return value.get<std::string>();
}

std::string lit(const std::string& value) { return cpp_string_literal(value); }

// "allow-" or "deny-" followed by the command name with "_" turned into "-".
std::string permission_identifier(bool allow, std::string command) {
  for (char& c : command) {
    if (c == '_') c = '-';
  }
  return (allow ? "allow-" : "deny-") + command;
}

std::string generate(const Json& config, const std::filesystem::path& root, const PackedPages& pages) {
  Writer w;

  std::vector<std::string> asset_inits;
  for (const PackedFile& file : pages.files) {
    const std::string data = w.byte_array("AssetData", file.compressed);
    const std::string hashes = w.string_list("PageScriptHashes", file.page_hashes);
    asset_inits.push_back("{" + lit(file.key) + ", " + std::to_string(file.plain_size) + "u, " + data + ", " +
                          hashes + "}");
  }
  const std::string assets = w.array("Assets", "PackagedAsset", asset_inits);

  const Json& identity = config.at("identity");
  const std::string version = text(identity, "version");
  if (!std::regex_match(version, std::regex("(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"))) {
    throw PackError("version must be major.minor.patch: " + version);
  }
  const std::string identifier = text(identity, "identifier");
  if (!std::regex_match(identifier, std::regex("[a-z0-9-]+(\\.[a-z0-9-]+)+"))) {
    throw PackError("identifier must be reverse DNS: " + identifier);
  }

  // Package metadata is checked here but not compiled in: the program never reads it.
  const Json& package = config.at("package");
  (void)text(package, "name");
  (void)text(package, "description");
  (void)strings(package.at("authors"), "package.authors");

  std::vector<std::string> directives;
  bool has_script_src = false;
  for (const auto& [name, sources] : config.at("contentPolicy").items()) {
    if (!sources.is_string()) throw PackError("contentPolicy." + name + " must be a text");
    has_script_src = has_script_src || name == "script-src";
    directives.push_back("{" + lit(name) + ", " + lit(sources.get<std::string>()) + "}");
  }
  if (!has_script_src) throw PackError("contentPolicy needs script-src to admit the script hashes");
  const std::string policy = w.array("ContentPolicy", "PolicyDirective", directives);
  const std::string global_hashes = w.string_list("GlobalScriptHashes", pages.global_hashes);

  const Json& bundle = config.at("bundle");
  const std::vector<std::string> icon_paths = strings(bundle.at("icons"), "bundle.icons");
  for (const std::string& icon : icon_paths) {
    if (!std::filesystem::is_regular_file(root / icon)) throw PackError("missing bundle icon " + icon);
  }
  // The bundle settings serve the packaging; only the default window icon is compiled in.
  const std::string license = text(bundle, "licenseFile");
  if (!std::filesystem::is_regular_file(root / "config" / license)) {
    throw PackError("missing licence file config/" + license);
  }
  const std::string default_icon_path = text(bundle, "defaultWindowIcon");
  const RgbaImage icon = decode_png_rgba(read_file(root / default_icon_path));
  if (icon.width != 32 || icon.height != 32) {
    throw PackError(default_icon_path + " must be 32 x 32 pixels, not " + std::to_string(icon.width) + " x " +
                    std::to_string(icon.height));
  }
  const std::string icon_pixels = w.byte_array("DefaultWindowIcon", icon.pixels);

  std::vector<std::string> permission_inits;
  std::set<std::string> known;
  for (const Json& entry : config.at("permissions")) {
    const std::string id = text(entry, "identifier");
    const std::string command = text(entry, "command");
    const bool allow = id.starts_with("allow-");
    if (id != permission_identifier(allow, command)) {
      throw PackError("permission " + id + " does not name command " + command);
    }
    if (!known.insert(id).second) throw PackError("permission " + id + " is listed twice");
    permission_inits.push_back("{" + lit(id) + ", " + lit(command) + ", " + (allow ? "true" : "false") + "}");
  }
  const std::string permissions = w.array("Permissions", "Permission", permission_inits);

  const Json& set = config.at("builtInSet");
  const std::vector<std::string> set_permissions = strings(set.at("permissions"), "builtInSet.permissions");
  for (const std::string& id : set_permissions) {
    if (known.count(id) == 0) throw PackError("builtInSet names unknown permission " + id);
  }
  if (!set.at("packagedPages").is_boolean()) throw PackError("builtInSet.packagedPages must be a boolean");
  const std::string set_windows = w.string_list("BuiltInWindows", strings(set.at("windows"), "builtInSet.windows"));
  const std::string set_webviews = w.string_list("BuiltInWebviews", strings(set.at("webviews"), "builtInSet.webviews"));
  const std::string set_patterns = w.string_list("BuiltInRemotePatterns", strings(set.at("remotePatterns"), "builtInSet.remotePatterns"));
  const std::string set_ids = w.string_list("BuiltInPermissions", set_permissions);

  w.add("constexpr PackagedConfig kConfig{\n");
  w.add("    {" + lit(text(identity, "productName")) + ", " + lit(version) + ", " + lit(identifier) + "},\n");
  w.add("    " + policy + ",\n");
  w.add("    " + global_hashes + ",\n");
  w.add("    " + lit(text(config.at("bridge"), "globalObject")) + ",\n");
  (void)text(bundle.at("macOS"), "minimumSystemVersion");
  w.add("    {32u, 32u, " + icon_pixels + "},\n");
  w.add("    " + permissions + ",\n");
  w.add("    {" + lit(text(set, "identifier")) + ", " + lit(text(set, "description")) + ", " + set_windows + ", " +
        set_webviews + ", " + (set.at("packagedPages").get<bool>() ? "true" : "false") + ", " + set_patterns +
        ", " + set_ids + "},\n");
  w.add("};\n");

  std::string out =
      "// Generated by kelvo_packer from assets/, config/ and the default window icon. Do not edit.\n"
      "#include \"bridge/assets/packaged_assets.h\"\n"
      "#include \"bridge/assets/packaged_config.h\"\n\n"
      "namespace kelvo::bridge {\nnamespace {\n\n";
  out += w.text();
  out += "\n}  // namespace\n\n";
  out += "std::span<const PackagedAsset> packaged_assets() { return " + assets + "; }\n\n";
  out += "const PackagedConfig& packaged_config() { return kConfig; }\n\n";
  out += "}  // namespace kelvo::bridge\n";
  return out;
}

}  // namespace

std::string cpp_string_literal(std::string_view value) {
  std::string out = "\"";
  char buffer[8];
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      // Octal escapes take at most three digits, so a following digit is never swallowed.
      std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned>(byte));
      out += buffer;
    }
  }
  return out + "\"";
}

std::string generate_source(const std::string& config_text, const std::filesystem::path& root,
                            const PackedPages& pages) {
  Json config;
  try {
    config = Json::parse(config_text);
    return generate(config, root, pages);
  } catch (const nlohmann::json::exception& e) {
    throw PackError(std::string("packaged configuration: ") + e.what());
  }
}

}  // namespace kelvo::packer
