#pragma once
// The one error of every provider operation.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/result_printing.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::contracts {

enum class AuthReason : std::uint8_t { SignInRequired, TokenExpired, PermissionDenied };

[[nodiscard]] Text auth_reason_message(AuthReason reason) noexcept;

// In variant order: the value is the variant's index.
enum class ProviderErrorKind : std::uint8_t {
    Auth,
    Network,
    Tls,
    UnencryptedConnection,
    Throttled,
    NotFound,
    Conflict,
    SenderForbidden,
    TooLarge,
    Unsupported,
    Protocol,
};

// "Auth", "Network", ...: the code of the CoreError the page receives.
[[nodiscard]] std::string_view provider_error_code_name(ProviderErrorKind kind) noexcept;

class ProviderError {
  public:
    struct Auth {
        AuthReason reason = AuthReason::SignInRequired;
        friend bool operator==(const Auth&, const Auth&) = default;
    };
    // Each text below is a catalogued text with its values, or a server's own words.
    struct Network {
        UserText detail;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct Tls {
        UserText detail;
        friend bool operator==(const Tls&, const Tls&) = default;
    };
    // label: a fixed text naming the server's role ("incoming mail", "SMTP"), never built from input.
    struct UnencryptedConnection {
        UserText label;
        friend bool operator==(const UnencryptedConnection&, const UnencryptedConnection&) = default;
    };
    struct Throttled {
        // How long to wait before the next attempt: the server's value as read, or the caller's default.
        std::chrono::nanoseconds retry_after{0};
        bool retry_after_from_server = false;
        std::optional<std::uint16_t> status;  // 429 or 503, for an HTTP answer
        std::optional<std::string> host;
        // The server's rate-limit policy concerns blob uploads.
        bool upload_quota = false;
        friend bool operator==(const Throttled&, const Throttled&) = default;
    };
    struct NotFound {
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };
    struct Conflict {
        friend bool operator==(const Conflict&, const Conflict&) = default;
    };
    struct SenderForbidden {
        friend bool operator==(const SenderForbidden&, const SenderForbidden&) = default;
    };
    struct TooLarge {
        std::uint64_t limit_bytes = 0;
        friend bool operator==(const TooLarge&, const TooLarge&) = default;
    };
    // capability: a fixed text ("Recent Inbox preview"), never built from input.
    struct Unsupported {
        UserText capability;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct Protocol {
        UserText detail;
        friend bool operator==(const Protocol&, const Protocol&) = default;
    };

    using Variant = std::variant<Auth, Network, Tls, UnencryptedConnection, Throttled, NotFound, Conflict,
                                 SenderForbidden, TooLarge, Unsupported, Protocol>;

    template <class A>
    requires std::is_constructible_v<Variant, A&&> ProviderError(A&& alternative)
        : variant_(std::forward<A>(alternative)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] ProviderErrorKind kind() const noexcept { return static_cast<ProviderErrorKind>(variant_.index()); }
    [[nodiscard]] std::string_view code_name() const noexcept { return provider_error_code_name(kind()); }
    [[nodiscard]] const Variant& variant() const noexcept { return variant_; }
    template <class A>
    [[nodiscard]] const A* get_if() const noexcept {
        return std::get_if<A>(&variant_);
    }

    friend bool operator==(const ProviderError&, const ProviderError&) = default;

  private:
    Variant variant_;
};

// The user-facing text of the error, with its id and values.
[[nodiscard]] UserText provider_error_text(const ProviderError& error);
// Its English.
[[nodiscard]] std::string provider_error_message(const ProviderError& error);
// For test failures: the kind and the English.
void PrintTo(const ProviderError& error, std::ostream* out);
template <class T>
void PrintTo(const std::expected<T, ProviderError>& result, std::ostream* out) {
    print_result(result, out);
}

// The shared constructor for malformed or unexpected server answers; the detail is kept as given.
[[nodiscard]] ProviderError protocol_error(UserText detail);

// A change the server refused naming its reason by a code alone, told in `reason`, one of the sentences of ours
// for such refusals (`kServerKeepsFolderWithSubfolders`, ...): Protocol, as a refusal in the server's own words is,
// so that callers deciding by the kind decide as before.
[[nodiscard]] ProviderError refusal_for(Text reason);
// The sentence of a refusal `refusal_for` made, if the error is one; none for any other text of ours.
[[nodiscard]] std::optional<Text> refusal_reason(const ProviderError& error);

struct RetryAfter {
    std::chrono::nanoseconds delay{0};
    // The delay was read from the value, not the caller's default.
    bool from_server = false;

    friend bool operator==(const RetryAfter&, const RetryAfter&) = default;
};

// An HTTP Retry-After value: delay seconds or an HTTP date (any of the three forms), measured from now. Never
// fails: an absent or unreadable value gives the default with from_server false. A server's delay is capped only
// at 4294967295 seconds; whoever waits applies its own limit.
[[nodiscard]] RetryAfter parse_retry_after(std::optional<std::string_view> value, const DateTime& now,
                                           std::chrono::nanoseconds default_delay) noexcept;

// An HTTP date in the IMF-fixdate, RFC 850 or asctime form; the two-digit years of the RFC 850 form are placed
// no more than 50 years after now.
[[nodiscard]] std::optional<DateTime> parse_http_date(std::string_view text, const DateTime& now) noexcept;

}  // namespace quillpost::contracts
