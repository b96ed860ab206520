#pragma once
// The drive link's HTTP steps: a new client per step, bounded answers, the token refresh at the mail sign-in server
// and the exchange at the drive service. Blocking: run on the blocking pool.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/drive_records.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/core/drive.hpp"

namespace quillpost::core::drive {

struct Answer {
    int status = 0;
    std::vector<contracts::http::Header> headers;
    std::string body;
    [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
};

// What became of a request that brought no usable answer.
enum class FetchFailure { ClientFailed, NoAnswer, TooLarge, Interrupted };

struct Outgoing {
    std::string method = "GET";
    std::string url;
    std::vector<contracts::http::Header> headers;
    std::optional<std::string> body;
    std::optional<std::string_view> borrowed_body;
    std::uint64_t limit = kDriveJsonLimit;
};

// One request on a new client of the drive link. Every body is bounded by `limit` and refused unread when its
// announced length is larger; an error answer's body is bounded by the JSON limit.
[[nodiscard]] std::expected<Answer, FetchFailure> fetch(const DriveLinkOptions& options, const Outgoing& request);

// The failure as the drive link's error; `no_answer` is the text for a request that got no answer.
[[nodiscard]] contracts::CoreError fetch_error(FetchFailure failure, contracts::Text no_answer);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] std::expected<TokenResponse, contracts::CoreError> refresh_drive_grant(const DriveLinkOptions& options,
                                                                                    const FormPairs& pairs);
[[nodiscard]] std::expected<ExchangeResponse, contracts::CoreError> exchange_drive_token(
    const DriveLinkOptions& options, std::string_view base_url, std::string_view access_token);
// The answer's expiry as a UTC instant; none when it is no RFC 3339 date-time.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> exchange_expiry(const ExchangeResponse& answer);

// Equal once ASCII A-Z are folded to a-z; nothing else folds.
[[nodiscard]] bool same_mailbox(std::string_view a, std::string_view b);

}  // namespace quillpost::core::drive
