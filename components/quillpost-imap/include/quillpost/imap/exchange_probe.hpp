#pragma once
// Confirming an Exchange Web Services endpoint before any credential is sent: a candidate is the HTTPS URL of a host
// with the path "/EWS/Exchange.asmx", and it counts when an anonymous GET is refused with 401 and a challenge
// offering Negotiate, NTLM or Basic. Nothing here reports an error: an unusable address, host or URL gives nothing,
// and every network problem, a redirect or another status gives false.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::imap {

inline constexpr std::string_view kEwsPath = "/EWS/Exchange.asmx";

// The domain of an address for Exchange discovery, case kept: exactly one "@" with something before it, at most
// 320 bytes, no control or white-space character anywhere, and a valid host name after the "@".
[[nodiscard]] std::optional<std::string_view> exchange_email_domain(std::string_view address);
// At most 253 bytes of dot-separated labels of 1 to 63 ASCII letters, digits and "-", none starting or ending with
// "-"; a trailing dot fails.
[[nodiscard]] bool is_valid_hostname(std::string_view host);
// "https://host:port/EWS/Exchange.asmx" as the URL parser normalises it (host lower-cased, port 443 left out).
[[nodiscard]] std::optional<contracts::Url> ews_url_for_host(std::string_view host, std::uint16_t port);
// A 401 whose challenge (all WWW-Authenticate values joined with ",") has an item whose first word is Negotiate,
// NTLM or Basic, ASCII case ignored.
[[nodiscard]] bool exchange_auth_schemes(std::uint16_t status, std::string_view challenge);

// The anonymous GET through the caller's client, which follows no redirect and limits the request. `limits` bound
// this one request; a cancel ends it as a refusal. Blocking.
[[nodiscard]] bool probe_exchange_endpoint(contracts::http::HttpClient& client, const contracts::Url& url,
                                           const contracts::http::HttpLimits& limits,
                                           const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
