#pragma once
// Where a window may go: the page's own origin stays inside, web and e-mail links of the main and message windows
// open outside with the system's handler, everything else is refused; and the routes that deep links carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"

namespace quillpost::desktop {

enum class Navigation : std::uint8_t { Allow, OpenOutside, Refuse };

// The page's origin without credentials: the page scheme or http(s) on the page host at the default port, or
// about:blank and about:srcdoc.
[[nodiscard]] bool is_application_origin(std::string_view url);

// The decision for a navigation of the window labelled `label` to `url`. Only the main window and message windows
// are guarded; others are allowed.
[[nodiscard]] Navigation guard_message_navigation(std::string_view label, std::string_view url);

// window.dispatchEvent(new CustomEvent('quillpost:message-link-error',{detail:{"message":...,"url":...}}));
[[nodiscard]] std::string message_link_error_script(std::string_view url, std::string_view message);

struct Route {
    enum class Kind : std::uint8_t { Message, Event } kind;
    contracts::LocalId id;
    friend bool operator==(const Route&, const Route&) = default;
};

// "quillpost://message/42" or "quillpost://event/7": the kind exactly, then decimal digits without a leading zero
// that form a valid local id, and nothing else.
[[nodiscard]] std::optional<Route> parse_route_link(std::string_view link);

}  // namespace quillpost::desktop
