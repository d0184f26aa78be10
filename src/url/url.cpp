// The URL record's serialisations, origin and API getters.

#include "url/url.h"

#include "url/scheme.h"

namespace kelvo::url {

bool Url::is_special() const { return detail::is_special_scheme(scheme_); }

std::string Url::pathname() const {
  // An opaque path is returned as one string. Otherwise each segment is written with a leading
  // '/': ["a", "b"] gives "/a/b", and an empty path gives "".
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    // Userinfo appears only when the username or password is non-empty, and the ':' only when the
    // password is non-empty.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  // An empty but present query still writes "?", unlike search(), which returns "" for it.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is http(s).
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // Only these schemes have a tuple origin; every other scheme gives "null".
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_;
    out += "://";
    out += host_.value_or("");
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(""); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

}  // namespace kelvo::url
