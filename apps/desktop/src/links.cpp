/*
 * Sorts addresses by parsed URL or by strict text match and fails closed: what fits no rule is
 * refused or gives no value. The navigation guard and the bridge check share one test for the
 * program's own page, but the guard also lets two about: pages stay inside. The route and redirect
 * parsers work on the raw link text, without the URL parser.
 */
#include "links.hpp"

#include <charconv>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/url.hpp"
#include "windows.hpp"

namespace quillpost::desktop {

namespace {

// The program's own page: its scheme on its host at the default port, without credentials.
bool is_page_address(const contracts::Url& url) {
    return !url.has_credentials() && url.scheme() == kPageScheme && url.host() == kPageHost && !url.port().has_value();
}

}  // namespace

bool is_application_origin(std::string_view text) {
    auto url = contracts::Url::parse(text);
    if (!url || url->has_credentials()) return false;
    if (url->scheme() == "about") {
        // The path must match exactly, so about:blank passes and about:config does not.
        const auto path = url->path();
        return path == "blank" || path == "srcdoc";
    }
    return is_page_address(*url);
}

bool accepts_bridge_calls_from(std::string_view page_url) {
    auto url = contracts::Url::parse(page_url);
    return url && is_page_address(*url);
}

// The window's label is ignored: the same rule holds whichever window navigates.
Navigation guard_message_navigation(std::string_view, std::string_view url) {
    if (is_application_origin(url)) return Navigation::Allow;
    auto parsed = contracts::Url::parse(url);
    if (parsed && (parsed->scheme() == "http" || parsed->scheme() == "https" || parsed->scheme() == "mailto")) {
        return Navigation::OpenOutside;
    }
    // Text that does not parse as a URL ends here too, along with schemes such as file or
    // javascript.
    return Navigation::Refuse;
}

std::string message_link_error_script(std::string_view url, const contracts::UserText& message) {
    // Members in their sorted order; the JSON writer escapes whatever could end the literal.
    contracts::JsonValue::Object members{{"message", contracts::JsonValue(message.english())},
                                         {"url", contracts::JsonValue(std::string(url))}};
    // A text without an id has only its English wording, so the detail then carries just "message"
    // and "url".
    if (!message.id().empty()) {
        members.emplace("text", contracts::JsonValue(std::string(message.id())));
        members.emplace("args", contracts::JsonValue(contracts::JsonValue::Array(contracts::text_args(message))));
    }
    const std::string detail = contracts::json::write_json(contracts::JsonValue(std::move(members)));
    // The JSON is spliced in unquoted, as an object expression, so it has to come from the JSON
    // writer and not from joined strings.
    return "window.dispatchEvent(new CustomEvent('quillpost:message-link-error',{detail:" + detail + "}));";
}

std::optional<Route> parse_route_link(std::string_view link) {
    constexpr std::string_view kPrefix = "quillpost://";
    if (link.size() <= kPrefix.size() || !link.starts_with(kPrefix)) return std::nullopt;
    const auto rest = link.substr(kPrefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto kind = rest.substr(0, slash);
    const auto digits = rest.substr(slash + 1);
    // Refusing a leading zero gives an id one spelling only and rules out 0 itself.
    if (digits.empty() || digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone do not prove that the number fits: 9223372036854775808 is one past the largest
    // 64-bit value and is refused here through the error code.
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || value <= 0) return std::nullopt;
    if (kind == "message") return Route{Route::Kind::Message, contracts::LocalId(value)};
    if (kind == "event") return Route{Route::Kind::Event, contracts::LocalId(value)};
    return std::nullopt;
}

bool is_drive_redirect_link(std::string_view link, std::string_view scheme) {
    // The length test comes first so that the index of the colon stays inside the link. It also
    // asks for at least one character after the colon: with the scheme "ab", "ab:" is refused and
    // "ab:x" goes on to the comparison.
    if (scheme.empty() || link.size() <= scheme.size() + 1 || link[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(link[i]) != lower(scheme[i])) return false;
    }
    return true;
}

}  // namespace quillpost::desktop
