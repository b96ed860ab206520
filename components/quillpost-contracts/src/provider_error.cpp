#include "quillpost/contracts/provider_error.hpp"

#include <array>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {
namespace {

constexpr std::int64_t kMaxDelaySeconds = 4'294'967'295;

std::string_view trim_unicode(std::string_view text) noexcept {
    while (std::size_t n = text::leading_white_space_length(text)) text.remove_prefix(n);
    while (std::size_t n = text::trailing_white_space_length(text)) text.remove_suffix(n);
    return text;
}

class Cursor {
  public:
    explicit Cursor(std::string_view text) noexcept : text_(text) {}

    bool literal(std::string_view s) noexcept {
        if (!text_.starts_with(s)) return false;
        text_.remove_prefix(s.size());
        return true;
    }
    std::optional<unsigned> digits(std::size_t n) noexcept {
        if (text_.size() < n) return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = text_[i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        text_.remove_prefix(n);
        return value;
    }
    template <std::size_t N>
    std::optional<unsigned> one_of(const std::array<std::string_view, N>& names) noexcept {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) return static_cast<unsigned>(i);
        }
        return std::nullopt;
    }
    [[nodiscard]] bool done() const noexcept { return text_.empty(); }

  private:
    std::string_view text_;
};

// Sunday first, as the weekday of a day count is computed below.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Time {
    unsigned hour, minute, second;
};

std::optional<Time> time_of_day(Cursor& c) noexcept {
    auto h = c.digits(2);
    if (!h || !c.literal(":")) return std::nullopt;
    auto m = c.digits(2);
    if (!m || !c.literal(":")) return std::nullopt;
    auto s = c.digits(2);
    if (!s) return std::nullopt;
    return Time{*h, *m, *s};
}

std::optional<DateTime> assemble(unsigned weekday, std::int32_t year, unsigned month, unsigned day,
                                 const Time& t) noexcept {
    auto date = CalendarDate::from_ymd(year, month, day);
    if (!date || t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
    const std::int64_t days = date->days_since_epoch();
    // 1970-01-01 was a Thursday.
    const auto actual = static_cast<unsigned>(((days + 4) % 7 + 7) % 7);
    if (actual != weekday) return std::nullopt;
    return DateTime::from_civil({year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
                                 static_cast<std::uint8_t>(t.hour), static_cast<std::uint8_t>(t.minute),
                                 static_cast<std::uint8_t>(t.second), 0});
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<DateTime> imf_fixdate(std::string_view text) noexcept {
    Cursor c(text);
    auto wday = c.one_of(kDays);
    if (!wday || !c.literal(", ")) return std::nullopt;
    auto day = c.digits(2);
    if (!day || !c.literal(" ")) return std::nullopt;
    auto month = c.one_of(kMonths);
    if (!month || !c.literal(" ")) return std::nullopt;
    auto year = c.digits(4);
    if (!year || !c.literal(" ")) return std::nullopt;
    auto t = time_of_day(c);
    if (!t || !c.literal(" GMT") || !c.done()) return std::nullopt;
    return assemble(*wday, static_cast<std::int32_t>(*year), *month + 1, *day, *t);
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<DateTime> rfc850_date(std::string_view text, const DateTime& now) noexcept {
    Cursor c(text);
    auto wday = c.one_of(kLongDays);
    if (!wday || !c.literal(", ")) return std::nullopt;
    auto day = c.digits(2);
    if (!day || !c.literal("-")) return std::nullopt;
    auto month = c.one_of(kMonths);
    if (!month || !c.literal("-")) return std::nullopt;
    auto yy = c.digits(2);
    if (!yy || !c.literal(" ")) return std::nullopt;
    auto t = time_of_day(c);
    if (!t || !c.literal(" GMT") || !c.done()) return std::nullopt;
    const std::int32_t this_year = now.civil().year;
    std::int32_t year = this_year - ((this_year % 100) + 100) % 100 + static_cast<std::int32_t>(*yy);
    if (year > this_year + 50) {
        year -= 100;
    } else if (year + 100 <= this_year + 50) {
        year += 100;
    }
    return assemble(*wday, year, *month + 1, *day, *t);
}

// Sun Nov  6 08:49:37 1994
std::optional<DateTime> asctime_date(std::string_view text) noexcept {
    Cursor c(text);
    auto wday = c.one_of(kDays);
    if (!wday || !c.literal(" ")) return std::nullopt;
    auto month = c.one_of(kMonths);
    if (!month || !c.literal(" ")) return std::nullopt;
    std::optional<unsigned> day = c.literal(" ") ? c.digits(1) : c.digits(2);
    if (!day || !c.literal(" ")) return std::nullopt;
    auto t = time_of_day(c);
    if (!t || !c.literal(" ")) return std::nullopt;
    auto year = c.digits(4);
    if (!year || !c.done()) return std::nullopt;
    return assemble(*wday, static_cast<std::int32_t>(*year), *month + 1, *day, *t);
}

}  // namespace

Text auth_reason_message(AuthReason reason) noexcept {
    switch (reason) {
        case AuthReason::SignInRequired:
            return kSignInRequired;
        case AuthReason::TokenExpired:
            return kAccessTokenExpired;
        case AuthReason::PermissionDenied:
            return kPermissionDenied;
    }
    return kSignInRequired;
}

std::string_view provider_error_code_name(ProviderErrorKind kind) noexcept {
    static constexpr std::string_view kNames[] = {
        "Auth",     "Network",         "Tls",      "UnencryptedConnection", "Throttled", "NotFound",
        "Conflict", "SenderForbidden", "TooLarge", "Unsupported",           "Protocol",
    };
    return kNames[static_cast<std::size_t>(kind)];
}

UserText provider_error_text(const ProviderError& error) {
    using E = ProviderError;
    return std::visit(
        []<class A>(const A& a) -> UserText {
            if constexpr (std::is_same_v<A, E::Auth>) {
                return auth_reason_message(a.reason);
            } else if constexpr (std::is_same_v<A, E::Network>) {
                return text::fill(kNetworkUnavailable, a.detail);
            } else if constexpr (std::is_same_v<A, E::Tls>) {
                return text::fill(kTlsValidationFailed, a.detail);
            } else if constexpr (std::is_same_v<A, E::UnencryptedConnection>) {
                return text::fill(kCouldNotConnectSecurely, a.label);
            } else if constexpr (std::is_same_v<A, E::Throttled>) {
                return kProviderThrottled;
            } else if constexpr (std::is_same_v<A, E::NotFound>) {
                return kItemNotFound;
            } else if constexpr (std::is_same_v<A, E::Conflict>) {
                return kItemConflicts;
            } else if constexpr (std::is_same_v<A, E::SenderForbidden>) {
                return kSenderForbidden;
            } else if constexpr (std::is_same_v<A, E::TooLarge>) {
                return text::fill(kMessageExceedsLimit, a.limit_bytes);
            } else if constexpr (std::is_same_v<A, E::Unsupported>) {
                return text::fill(kNotSupported, a.capability);
            } else {
                return text::fill(kInvalidProviderData, a.detail);
            }
        },
        error.variant());
}

std::string provider_error_message(const ProviderError& error) {
    return provider_error_text(error).english();
}

void PrintTo(const ProviderError& error, std::ostream* out) {
    *out << error.code_name() << ": ";
    PrintTo(provider_error_text(error), out);
}

ProviderError protocol_error(UserText detail) {
    return ProviderError::Protocol{std::move(detail)};
}

namespace {

constexpr std::array kRefusalReasons{kServerKeepsFolderWithSubfolders, kServerKeepsFolderWithMessages,
                                     kServerRefusesFolderName,         kServerRefusesFolderPlace,
                                     kServerRefusesFolderSettings,     kServerKeepsOneSuchFolder,
                                     kServerStorageFull,               kServerTakesNoChangesNow};

}  // namespace

ProviderError refusal_for(Text reason) {
    return ProviderError::Protocol{reason};
}

std::optional<Text> refusal_reason(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    if (protocol == nullptr || protocol->detail.id().empty()) return std::nullopt;
    for (const Text& reason : kRefusalReasons) {
        if (protocol->detail.id() == reason.id()) return reason;
    }
    return std::nullopt;
}

std::optional<DateTime> parse_http_date(std::string_view text, const DateTime& now) noexcept {
    if (auto t = imf_fixdate(text)) return t;
    if (auto t = rfc850_date(text, now)) return t;
    return asctime_date(text);
}

RetryAfter parse_retry_after(std::optional<std::string_view> value, const DateTime& now,
                             std::chrono::nanoseconds default_delay) noexcept {
    const RetryAfter fallback{default_delay, false};
    if (!value) return fallback;
    const std::string_view text = trim_unicode(*value);
    bool all_digits = !text.empty();
    for (char c : text) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
        std::uint64_t seconds = 0;
        bool overflow = false;
        for (char c : text) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (seconds > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            seconds = seconds * 10 + digit;
        }
        if (!overflow) {
            const auto capped = static_cast<std::int64_t>(
                seconds == 0 ? 1 : std::min<std::uint64_t>(seconds, static_cast<std::uint64_t>(kMaxDelaySeconds)));
            return RetryAfter{std::chrono::seconds(capped), true};
        }
    }
    auto date = parse_http_date(text, now);
    if (!date) return fallback;
    const std::int64_t nanos = static_cast<std::int64_t>(date->nanosecond()) - now.nanosecond();
    const std::int64_t floor_millis = nanos >= 0 ? nanos / 1'000'000 : -((-nanos + 999'999) / 1'000'000);
    std::int64_t diff = (date->unix_seconds() - now.unix_seconds()) * 1'000 + floor_millis;
    if (diff < 2) diff = 1;
    const std::int64_t seconds = std::min((diff + 999) / 1'000, kMaxDelaySeconds);
    return RetryAfter{std::chrono::seconds(seconds), true};
}

CoreError core_error_from_provider(ProviderError error) {
    const ProviderErrorKind kind = error.kind();
    return CoreError(std::string(provider_error_code_name(kind)), provider_error_text(error),
                     kind == ProviderErrorKind::Network || kind == ProviderErrorKind::Throttled);
}

}  // namespace quillpost::contracts
