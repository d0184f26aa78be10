#pragma once
// A WHATWG URL Standard parser: the URL record, its serialisations and the URL API
// getters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::url {

class Url {
 public:
  // URL record fields.
  [[nodiscard]] const std::string& scheme() const { return scheme_; }  // without ":"
  [[nodiscard]] const std::optional<std::string>& host_serialized() const { return host_; }
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }
  [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }

  // Serialisations.
  [[nodiscard]] std::string href() const;    // the URL serializer
  [[nodiscard]] std::string origin() const;  // ASCII serialisation of the origin; "null" when opaque

  // The URL API getters, in the standard's forms.
  [[nodiscard]] std::string protocol() const;  // scheme + ":"
  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  [[nodiscard]] std::string host() const;      // hostname[:port]
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port() const;      // "" or decimal
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;    // "" or "?" + query (when non-empty)
  [[nodiscard]] std::string hash() const;      // "" or "#" + fragment (when non-empty)

  friend class Parser;

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;           // used unless the path is opaque
  std::optional<std::string> opaque_path_;  // set for URLs with an opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser: `input` against an optional base. Nothing on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser's domain-to-ASCII step (UTS #46 through ICU, with the standard's
// ASCII fast path). Nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// `href` with every "%" that does not start a percent-escape (two hex digits) written
// as "%25". The URL Standard keeps such a "%" as it is, but some consumers (GIO)
// refuse the whole address for it.
std::string escape_stray_percent_signs(std::string_view href);

}  // namespace kelvo::url
