#pragma once
// The windows of the application: their labels, page addresses, titles and sizes in logical pixels. The page
// opens the same labels and addresses, so an existing window is found and reused.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::desktop {

// The scheme and host the page is served from inside the program.
inline constexpr std::string_view kPageScheme = "quillpost-page";
inline constexpr std::string_view kPageHost = "localhost";
// The deep-link scheme of message and appointment links.
inline constexpr std::string_view kDeepLinkScheme = "quillpost";
inline constexpr std::string_view kApplicationId = "app.quillpost.Quillpost";

struct WindowSpec {
    std::string label;
    std::string address;  // relative to the page's origin: "index.html?view=settings"
    std::string title;    // English; translated when the window is created
    int width = 0;
    int height = 0;
    int minimum_width = 0;
    int minimum_height = 0;
    std::vector<std::string> title_args;  // English texts for the title's "{n}", each translated too
    // The accounts window's account to select; an open accounts window is told with "quillpost:select-account".
    std::optional<std::string> account;
    // The accounts window opens on its form for a new account; an open one is told with "quillpost:add-account".
    bool add_account = false;
};

enum class ComposeKind { New, Reply, ReplyAll, Forward };

[[nodiscard]] WindowSpec main_window_spec();
[[nodiscard]] WindowSpec settings_window_spec();
[[nodiscard]] WindowSpec jobs_window_spec();
[[nodiscard]] WindowSpec accounts_window_spec(std::optional<std::string_view> account, bool add_account = false);
// Nothing for an id that is not 1 to 19 digits without a leading zero. `folder`: the folder of the list it was
// opened from (a folder's id or a unified folder's), which the window's moves take it out of; anything else is
// left out.
[[nodiscard]] std::optional<WindowSpec> message_window_spec(std::string_view message_id, std::string_view theme,
                                                            std::string_view folder = {});

// A compose window named by `window_id` (each compose window is a new one): {"compose": "New" | "Reply" |
// "ReplyAll" | "Forward", "source", "to", "account", "theme"} under the same rules as the page's own parameters.
[[nodiscard]] std::expected<WindowSpec, contracts::Text> compose_window_spec(const contracts::JsonValue& args,
                                                                         std::string_view window_id);

// "message-" followed by 1 to 19 digits, the first not "0".
[[nodiscard]] bool is_message_window_label(std::string_view label) noexcept;
[[nodiscard]] bool is_message_id(std::string_view text) noexcept;

// The shell's event to an open accounts window asked to show one account; the payload is the account id.
inline constexpr std::string_view kSelectAccountEvent = "quillpost:select-account";
// The shell's event to an open accounts window asked to show its form for a new account; the payload is null.
inline constexpr std::string_view kAddAccountEvent = "quillpost:add-account";
// The page's request to open or bring forward a window: {"kind": "settings" | "accounts" | "jobs" | "message" |
// "compose",
// "account" and "add" (accounts, optional; "add" true opens the form for a new account), "id", "theme" and "folder"
// (message, "folder" optional), the compose fields above (compose, which is given `window_id`)}.
inline constexpr std::string_view kOpenWindowRequest = "shell.open_window";
// The window a request names, or the text the page shows when there is none.
[[nodiscard]] std::expected<WindowSpec, contracts::Text> window_request_spec(const contracts::JsonValue& args,
                                                                         std::string_view window_id = {});

// The full address of a page path under the page's origin.
[[nodiscard]] std::string page_url(std::string_view address);

}  // namespace quillpost::desktop
