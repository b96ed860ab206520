#pragma once
// URLs as browsers read them: parsing (with an optional base), serialisation and the component getters.
//
// The parser follows the WHATWG URL Standard with UTF-8 as the query encoding: special schemes and their
// authority rules, userinfo, IPv4 (decimal, octal and hexadecimal parts), IPv6 (compression, embedded IPv4),
// internationalised domains (UTS #46 to ASCII through ICU), opaque hosts and paths, dot segments and file:
// drive letters. Input is UTF-8; malformed sequences read as U+FFFD. A Url is a plain value: copy it freely and
// share it between threads once built.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::contracts {

enum class UrlError {
    MissingScheme,      // relative input and no usable base
    InvalidHost,        // empty host, forbidden code point or a domain that does not convert to ASCII
    InvalidIpv4,        // a host that ends in a number but is no IPv4 address
    InvalidIpv6,        // a bracketed host that is no IPv6 address
    InvalidPort,        // port out of range or not a number
    InvalidCredentials  // "user@" with no host after it
};

std::string_view describe(UrlError error) noexcept;

enum class UrlHostKind { None, Empty, Domain, Ipv4, Ipv6, Opaque };

class Url {
  public:
    [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input);
    [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);
    // The base is parsed first; a base that fails makes the whole parse fail.
    [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);

    // The serialisation: what a browser's `href` shows.
    std::string href() const;
    // The serialisation without the fragment, for comparing documents.
    std::string href_without_fragment() const;

    // Lower-case scheme without the colon ("https").
    const std::string& scheme() const noexcept { return scheme_; }
    // Percent-encoded as they appear in the serialisation.
    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }
    bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }

    UrlHostKind host_kind() const noexcept { return host_kind_; }
    bool has_host() const noexcept { return host_kind_ != UrlHostKind::None; }
    // The serialised host without the port: ASCII domain, dotted IPv4, bracketed IPv6 or opaque host; empty when
    // there is none.
    const std::string& host() const noexcept { return host_; }
    // The host with ":port" when a non-default port is present (the web API's `host`).
    std::string host_and_port() const;
    // Present only when it differs from the scheme's default port.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The explicit port or else the scheme's default port.
    std::optional<std::uint16_t> effective_port() const noexcept;

    bool has_opaque_path() const noexcept { return opaque_path_.has_value(); }
    // The serialised path ("/a/b", or the opaque path of "mailto:x@y").
    std::string path() const;
    // The segments of a hierarchical path, percent-encoded; empty for an opaque path.
    const std::vector<std::string>& path_segments() const noexcept { return segments_; }

    // Without the leading "?" / "#"; absent differs from present-but-empty.
    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;
    // The web API's `search` and `hash`: "" when absent or empty, else with the leading "?" / "#".
    std::string search() const;
    std::string hash() const;

    // "http", "https", "ws", "wss", "ftp" or "file".
    bool is_special() const noexcept;
    // The serialised origin ("https://example.com:8443"), or "null" for an opaque origin.
    std::string origin() const;
    bool same_origin(const Url& other) const;

    friend bool operator==(const Url&, const Url&) = default;

  private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    UrlHostKind host_kind_ = UrlHostKind::None;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> opaque_path_;
    std::vector<std::string> segments_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The scheme's default port, for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// Domain to ASCII as the URL parser applies it to special hosts (UTS #46, non-transitional, no STD3 rules, no
// hyphen rules, no DNS length check), without percent-decoding and the IPv4 step. Returns nullopt on failure,
// which includes a result holding a forbidden domain code point (controls, NUL, space, "%", "/", ":", "@" ...).
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quillpost::contracts
