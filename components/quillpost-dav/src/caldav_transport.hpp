#pragma once
// Requests of the CalDAV provider: the signed-in session, one request with Basic authorisation and redirects
// followed by hand on the configured origin only, the status map, and the PROPFIND of discovery.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kept_listings.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/dav/multistatus.hpp"

namespace quillpost::dav {

inline constexpr std::uint64_t kMaxCalDavBody = 4194304;
// What a body sink may be handed: it keeps only what it needs of the bytes.
inline constexpr std::uint64_t kMaxCalDavStreamedBody = 64u << 20;
inline constexpr int kMaxCalDavRedirects = 3;

// Made only by a successful connection check and never changed afterwards; shared by the provider's slot and every
// operation in flight.
struct CalDavSession {
    contracts::Url base_url;
    std::string username;
    std::string password;
    CalDavTimeLimits limits;
    std::shared_ptr<contracts::http::HttpClient> client;
    CalDavStepLimits step;
    std::shared_ptr<KeptListings> listings;  // of the calendars whose synchronisation is part-way
    const contracts::Clock* clock = nullptr;  // the system clock when null
};

using SessionHandle = std::shared_ptr<const CalDavSession>;
using contracts::http::Header;
using contracts::http::HttpResponse;

// The answer to the request, or to the request its redirects led to, for any status outside 300..399. The body is
// read whole within kMaxCalDavBody; with a `body_sink`, the final 2xx answer's body bytes go there instead as they
// arrive, within kMaxCalDavStreamedBody (a false answer ends the transfer, which then fails).
[[nodiscard]] contracts::ProviderResult<HttpResponse> caldav_send(
    const CalDavSession& session, std::string_view method, const contracts::Url& url,
    const std::vector<Header>& headers, std::optional<std::string_view> body, const contracts::CancelToken& cancel,
    const std::function<bool(std::string_view)>& body_sink = {});

// The body of a 2xx answer, or the error its status stands for.
[[nodiscard]] contracts::ProviderResult<std::string> caldav_read_body(HttpResponse&& response);

// A failure of the HTTP client as the provider reports it: a time-out or any other connection failure.
[[nodiscard]] contracts::ProviderError caldav_network_error(const contracts::http::HttpFailure& failure);

[[nodiscard]] contracts::ProviderResult<std::vector<DavResponse>> caldav_propfind(const CalDavSession& session,
                                                                                  const contracts::Url& url,
                                                                                  std::string_view depth,
                                                                                  const contracts::CancelToken& cancel);

}  // namespace quillpost::dav
