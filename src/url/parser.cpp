// The basic URL parser: the URL Standard's state machine, run over UTF-8 bytes.
// Every delimiter it looks for is ASCII and every non-ASCII byte lands in an
// "otherwise" branch, so working on bytes gives the same result as on code points.

#include <string>
#include <utility>

#include "base/utf8.h"
#include "url/host.h"
#include "url/percent_encode.h"
#include "url/scheme.h"
#include "url/url.h"

namespace kelvo::url {
namespace {

// at() returns this value for any index before the start or at or past the end.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool is_windows_drive_letter(std::string_view s) {
  // Both "C:" and "C|" count as drive letters here, but only "C:" is normalised.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  // "c:/x", "c:?q" and "c:" match, "c:x" and "cd:" do not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Matches "%2e" and "%2E", the encoded form of a dot.
bool iequals_2e(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'); }
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_2e(s); }
bool is_double_dot_segment(std::string_view s) {
  if (s == "..") return true;
  // Four bytes can only be ".%2e" or "%2e.", and six bytes only "%2e%2e".
  if (s.size() == 4) return (s[0] == '.' && iequals_2e(s.substr(1))) || (iequals_2e(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return iequals_2e(s.substr(0, 3)) && iequals_2e(s.substr(3));
  return false;
}

// Strips leading and trailing C0 controls and spaces, removes tabs and newlines, and
// replaces ill-formed UTF-8 with U+FFFD. Copies only when something changes.
std::string_view preprocess(std::string_view input, std::string& storage) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);

  bool clean = true;
  // The first pass only looks, so clean input is returned as a view into the caller's string
  // without copying.
  for (std::size_t i = 0; i < input.size() && clean;) {
    char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      clean = false;
      break;
    }
    std::size_t len = utf8_sequence_length(input, i);
    // A length of 0 marks an ill-formed sequence; setting clean ends the loop, so i is never
    // advanced by zero.
    if (len == 0) clean = false;
    i += len;
  }
  if (clean) return input;

  storage.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(input, i);
    if (len == 0) {
      // Each ill-formed byte becomes one U+FFFD, and the scan goes on from the next byte.
      storage += "\xEF\xBF\xBD";
      ++i;
    } else {
      storage.append(input.substr(i, len));
      i += len;
    }
  }
  // The result views `storage`, so the caller must keep `storage` alive while it uses the view.
  return storage;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// Runs the state machine once over a prepared input. url_ accumulates the result, buffer_ collects
// the scheme, userinfo, host, port or path segment being read, and special_ follows the current
// scheme.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::optional<Url> run();

 private:
  [[nodiscard]] int at(std::ptrdiff_t i) const {
    // Negative indices are allowed, because states set the pointer to -1 or step it back before
    // the start.
    if (i < 0 || static_cast<std::size_t>(i) >= input_.size()) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  [[nodiscard]] std::string_view remaining() const {
    // The input after the current byte; empty at the end.
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  [[nodiscard]] std::string_view from_pointer() const {
    auto p = static_cast<std::size_t>(pointer_);
    return p < input_.size() ? input_.substr(p) : std::string_view{};
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  // Dereferences base_, and is reached only on paths where a base was already checked.
  void copy_path_from_base() { url_.path_ = base_->path_; }

  // The bytes from the pointer on while `ordinary` holds (at least the current one);
  // leaves the pointer on the last of them.
  template <typename Pred>
  std::string_view take_run(Pred ordinary) {
    // The current byte is always included, even if it does not satisfy `ordinary`. Batching a run
    // keeps the main loop from stepping once per byte.
    const auto begin = static_cast<std::size_t>(pointer_);
    std::size_t end = begin + 1;
    while (end < input_.size() && ordinary(input_[end])) ++end;
    pointer_ = static_cast<std::ptrdiff_t>(end - 1);
    return input_.substr(begin, end - begin);
  }
  // Appends the bytes after the current one while `ordinary` holds.
  template <typename Pred>
  void append_run(std::string& out, Pred ordinary) {
    // Unlike take_run, the current byte is not included; the caller appends it first.
    auto next = static_cast<std::size_t>(pointer_ + 1);
    std::size_t end = next;
    while (end < input_.size() && ordinary(input_[end])) ++end;
    out.append(input_.substr(next, end - next));
    pointer_ = static_cast<std::ptrdiff_t>(end - 1);
  }

  std::string_view input_;
  const Url* base_;
  Url url_;
  std::string buffer_;
  // The pointer is signed so it can sit at -1 before the loop's increment.
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false;
};

// Each iteration handles the byte at the pointer in the current state. A state that steps the
// pointer back makes the next iteration see the same byte in its new state. Reaching the end calls
// each state once with kEof.
std::optional<Url> Parser::run() {
  State state = State::kSchemeStart;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // The pointer steps back, so the no-scheme state sees the first byte again.
          --pointer_;
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(c);
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          special_ = detail::is_special_scheme(url_.scheme_);
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special_) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            ++pointer_;
          } else {
            // "mailto:x" has no slash after the scheme, so it gets an opaque path.
            url_.opaque_path_.emplace();
            state = State::kOpaquePath;
          }
        } else {
          buffer_.clear();
          state = State::kNoScheme;
          // When no ':' ends the scheme, as in "ab/c", parsing restarts from index 0 in the
          // no-scheme state.
          pointer_ = -1;
        }
        break;

      case State::kNoScheme:
        // Against a base with an opaque path, only an input starting with '#' resolves, such as
        // "#x" against "mailto:a".
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::kFragment;
        } else {
          state = base_->scheme_ != "file" ? State::kRelative : State::kFile;
          --pointer_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::kRelative;
          --pointer_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kRelative:
        url_.scheme_ = base_->scheme_;
        special_ = detail::is_special_scheme(url_.scheme_);
        if (c == '/' || (special_ && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          // Every field of the base is taken first; the branches below then replace the query or
          // fragment, or shorten the path.
          copy_path_from_base();
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A relative path such as "c" against base path /a/b drops "b" before "c" is appended.
            shorten_path();
            state = State::kPath;
            --pointer_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // For a non-special scheme, a single '/' keeps the base's authority but starts a new
          // path.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // Missing slashes are tolerated: "http:x" steps back and goes on to the authority.
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // A later '@' means the one before it was data, so "%40" stands in for it: "a@b@host"
          // gives the username "a%40b".
          if (at_sign_seen) buffer_.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer_) {
            // Only the first ':' separates the username from the password; later colons belong to
            // the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::append_percent_encoded(password_token_seen ? url_.password_ : url_.username_,
                                           static_cast<unsigned char>(ch), detail::EncodeSet::kUserinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buffer_.empty()) return std::nullopt;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::kHost;
        } else {
          buffer_.append(take_run([this](char ch) {
            return ch != '@' && ch != '/' && ch != '?' && ch != '#' && !(special_ && ch == '\\');
          }));
        }
        break;

      case State::kHost:
        // Inside brackets a ':' belongs to the IPv6 literal and is not a port separator.
        if (c == ':' && !inside_brackets) {
          if (buffer_.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer_, !special_);
          if (!host) return std::nullopt;
          url_.host_ = std::move(host);
          buffer_.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --pointer_;
          if (special_ && buffer_.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer_, !special_);
          if (!host) return std::nullopt;
          url_.host_ = std::move(host);
          buffer_.clear();
          state = State::kPathStart;
        } else {
          // append_run stops before '[', ']' and ':', so each bracket reaches this branch and is
          // tracked.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer_ += static_cast<char>(c);
          append_run(buffer_, [this](char ch) {
            return ch != ':' && ch != '[' && ch != ']' && ch != '/' && ch != '?' && ch != '#' &&
                   !(special_ && ch == '\\');
          });
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer_.empty()) {
            unsigned long port = 0;
            for (char d : buffer_) {
              // The check after each digit stops the value from growing: "65536" fails, "080"
              // gives 80.
              port = port * 10 + static_cast<unsigned long>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            auto value = static_cast<std::uint16_t>(port);
            if (detail::default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
            buffer_.clear();
          }
          state = State::kPathStart;
          --pointer_;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url_.scheme_ = "file";
        special_ = true;
        // A file URL starts with an empty host, which a base or the file host state may replace.
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          copy_path_from_base();
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A drive letter such as "c:/x" replaces the base path; any other relative path drops
            // the base's last segment.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --pointer_;
          }
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_.emplace();
            state = State::kPathStart;
          } else {
            auto host = detail::parse_host(buffer_, !special_);
            if (!host) return std::nullopt;
            // "localhost" is stored as an empty host.
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(host);
            buffer_.clear();
            state = State::kPathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special_) {
          state = State::kPath;
          // In a special URL a leading '/' or '\' is consumed here; any other byte is read again
          // as the start of the path.
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer_;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          // A ".." at the end adds an empty segment, which keeps the trailing slash: for
          // "/a/b/..", [a, b] becomes [a, ""], serialised "/a/".
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) url_.path_.emplace_back();
          } else {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              // "C|" is normalised to "C:" only as the first segment of a file URL.
              buffer_[1] = ':';
            }
            url_.path_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          }
        } else {
          std::string_view run = take_run([this](char ch) {
            return ch != '/' && ch != '?' && ch != '#' && !(special_ && ch == '\\');
          });
          // A whole segment run is encoded in one call.
          detail::append_percent_encoded(buffer_, run, detail::EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded so that it survives
          // as part of the path.
          int next = at(pointer_ + 1);
          *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // Stops at a space so that the branch above can decide how to write it.
          std::string_view run = take_run([](char ch) { return ch != '?' && ch != '#' && ch != ' '; });
          detail::append_percent_encoded(*url_.opaque_path_, run, detail::EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        // The query runs to the first "#"; it is encoded in one go.
        if (c != kEof && c != '#') {
          // take_run stops before '#', so the next iteration starts the fragment.
          std::string_view run = take_run([](char ch) { return ch != '#'; });
          detail::append_percent_encoded(*url_.query_, run,
                                         special_ ? detail::EncodeSet::kSpecialQuery : detail::EncodeSet::kQuery);
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // The fragment takes every remaining byte in one run.
          std::string_view run = take_run([](char) { return true; });
          detail::append_percent_encoded(*url_.fragment_, run, detail::EncodeSet::kFragment);
        }
        break;
    }
    // Steps that move the pointer back at the end leave it below the size, so the kEof position is
    // handled again by the new state before the loop ends.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return std::move(url_);
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // storage must outlive the parser, because the prepared view may point into it.
  std::string storage;
  std::string_view prepared = preprocess(input, storage);
  return Parser(prepared, base).run();
}

}  // namespace kelvo::url
