#pragma once
// Where a window may go: the page's own origin stays inside, web and e-mail links open outside with the system's
// handler, everything else is refused; which page may call the bridge; and the routes that deep links carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::desktop {

enum class Navigation : std::uint8_t { Allow, OpenOutside, Refuse };

// The page's origin without credentials: the page scheme on the page host at the default port, or about:blank and
// about:srcdoc. The page is served only under its own scheme here, so http(s) on the same host name is another
// site (a local web server), never the program's page.
[[nodiscard]] bool is_application_origin(std::string_view url);

// Whether a window whose top page is at `page_url` may call the bridge: only the program's own page, never a foreign
// page a window was brought to, nor about:blank.
[[nodiscard]] bool accepts_bridge_calls_from(std::string_view page_url);

// The decision for a navigation of the window labelled `label` to `url`. Every window is guarded: a window that
// could be led to a foreign page would hand that page the bridge.
[[nodiscard]] Navigation guard_message_navigation(std::string_view label, std::string_view url);

// window.dispatchEvent(new CustomEvent('quillpost:message-link-error',{detail:{"message":...,"url":...}})); the
// detail also holds "text" and "args", the id and values of the message's text, when it is one of the program's.
[[nodiscard]] std::string message_link_error_script(std::string_view url, const contracts::UserText& message);

struct Route {
    enum class Kind : std::uint8_t { Message, Event } kind;
    contracts::LocalId id;
    friend bool operator==(const Route&, const Route&) = default;
};

// "quillpost://message/42" or "quillpost://event/7": the kind exactly, then decimal digits without a leading zero
// that form a valid local id, and nothing else.
[[nodiscard]] std::optional<Route> parse_route_link(std::string_view link);

// The drive sign-in's redirect, "<scheme>:/oauth?...": a link of the drive's private-use scheme (ASCII letters of
// the scheme in either case). Only the scheme is looked at here; the sign-in checks the rest.
[[nodiscard]] bool is_drive_redirect_link(std::string_view link, std::string_view scheme);

}  // namespace quillpost::desktop
