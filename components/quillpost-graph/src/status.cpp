/*
 * Turns an unsuccessful Graph status, with its Retry-After header and error body, into a
 * ProviderError. graph_status_error picks the error by status; throttling takes its wait from the
 * header, and statuses without a meaning of their own get a text that quotes the error code from
 * the body when it is presentable. The functions keep no state, and unreadable input falls back to
 * a default instead of failing.
 */
#include "status.hpp"

#include <limits>

#include "quillpost/contracts/json/encoding.hpp"
#include "errors.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "texts.hpp"

namespace quillpost::graph {
namespace {

// Used when the header is missing or is no plain number, such as an HTTP date.
constexpr std::chrono::seconds kDefaultRetryAfter{60};

// The code ends up in text shown to the user, so only short ASCII identifiers pass; a space or
// hyphen is enough to refuse one.
bool readable_code(std::string_view code) {
    if (code.empty() || code.size() > 128) return false;
    for (const char c : code) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

namespace {

// The header's delay seconds, when it holds one in Graph's form.
std::optional<std::uint64_t> delay_seconds(std::optional<std::string_view> header) noexcept {
    if (!header) return std::nullopt;
    auto text = *header;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20U || c > 0x7EU)) return std::nullopt;
    }
    // One plus sign is dropped: "+30" gives 30, while "+" and "++30" give nothing. Blanks are not
    // trimmed, so " 30" gives nothing either.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as the product would wrap silently. After
        // 1844674407370955161, a digit 5 just fits 64 bits and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// Tells a server's own 60 seconds from the default of 60; a delay of 0 counts as given.
bool retry_after_is_delay(std::optional<std::string_view> header) noexcept {
    return delay_seconds(header).has_value();
}

// Differs from graph_retry_after only for a delay of 0, which stays 0 here and becomes one second
// there.
std::chrono::seconds graph_write_retry_after(std::optional<std::string_view> header) noexcept {
    auto value = delay_seconds(header);
    if (value && *value == 0) return std::chrono::seconds(0);
    return graph_retry_after(header);
}

std::chrono::seconds graph_retry_after(std::optional<std::string_view> header) noexcept {
    auto value = delay_seconds(header);
    if (!value) return kDefaultRetryAfter;
    if (*value == 0) return std::chrono::seconds(1);
    // Seconds beyond what a duration holds are as good as forever; the engine caps its own waits.
    constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
    // Capped at 9223372036 before the cast, so the result cannot turn negative and still fits 64
    // bits when counted in nanoseconds.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*value, kMaxSeconds)));
}

// Any step that fails, from parsing to the code's form, leads to the plain text with the status
// alone.
contracts::UserText graph_rejected_text(int status, std::optional<std::string_view> body) {
    if (body) {
        if (auto document = contracts::json::parse_json_value(*body, kGraphJsonLimits)) {
            const auto* error = document->if_object() != nullptr ? document->find("error") : nullptr;
            const auto* code = error != nullptr && error->if_object() != nullptr ? error->find("code") : nullptr;
            if (code != nullptr && code->if_string() != nullptr && readable_code(*code->if_string())) {
                return contracts::text::fill(texts::kRejectedRequestWithCode, status, *code->if_string());
            }
        }
    }
    return contracts::text::fill(texts::kRejectedRequest, status);
}

contracts::ProviderError graph_status_error(int status, std::optional<std::string_view> retry_after,
                                            std::optional<std::string_view> error_body) {
    using contracts::ProviderError;
    switch (status) {
        case 401:
            return ProviderError::Auth{contracts::AuthReason::SignInRequired};
        case 403:
            return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
        case 404:
            return ProviderError::NotFound{};
        case 410:
            return ProviderError::Conflict{};
        // Must be matched ahead of the 5xx range below, which would turn 503 into a Network error
        // and lose the wait.
        case 429:
        case 503:
            return ProviderError::Throttled{.retry_after = graph_retry_after(retry_after),
                                            .retry_after_from_server = retry_after_is_delay(retry_after),
                                            .status = static_cast<std::uint16_t>(status),
                                            .host = std::nullopt,
                                            .upload_quota = false};
        default:
            break;
    }
    if (status >= 500 && status <= 599) return ProviderError::Network{texts::kTemporarilyUnavailable};
    return contracts::protocol_error(graph_rejected_text(status, error_body));
}

}  // namespace quillpost::graph
