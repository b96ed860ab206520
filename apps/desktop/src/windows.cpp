/*
 * Turns requests for windows into WindowSpec values and opens nothing itself. A request enters at
 * window_request_spec, which picks a builder by its "kind". The builders check the parts that
 * reach a label or an address, then join them into a query string under index.html. Text from
 * outside is either limited to a fixed form (digits, known words) or percent-encoded before it is
 * appended, and a new parameter has to keep to that. Refusals come back as an empty optional or as
 * a text to show. No state is shared, so calls may come in any order.
 */
#include "windows.hpp"

#include "texts.hpp"

namespace quillpost::desktop {

namespace {

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable has to be unsigned: a UTF-8 byte such as 0xC3 would be negative as a
    // signed char and c >> 4 would index before kHex. Here 0xC3 gives 12 and 3, so "%C3". Encoding
    // goes byte by byte, so a character of two bytes becomes two escapes.
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Any other word, the empty one included, becomes "system". The result is thus one of three plain
// words, which is why the callers append it to an address without encoding it.
std::string_view known_theme(std::string_view theme) {
    return theme == "light" || theme == "dark" ? theme : std::string_view("system");
}

// Sets no limit on the length, whereas is_message_id stops at 19 digits. The empty check comes
// first because front() on an empty view is undefined.
bool is_positive_id(std::string_view text) noexcept {
    return !text.empty() && text.front() != '0' && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// One "@", a dot in the domain (not at its ends), no white space.
bool looks_like_address(std::string_view text) noexcept {
    if (text.find_first_of(" \t\r\n\f\v") != std::string_view::npos) return false;
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = text.substr(at + 1);
    return domain.find('.') != std::string_view::npos && !domain.starts_with('.') && !domain.ends_with('.');
}

}  // namespace

bool is_message_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > 19 || text.front() == '0') return false;
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_message_window_label(std::string_view label) noexcept {
    constexpr std::string_view kPrefix = "message-";
    // The prefix alone is refused because the rest is then empty, and "message-07" is refused for
    // its leading zero.
    return label.starts_with(kPrefix) && is_message_id(label.substr(kPrefix.size()));
}

// The four numbers are width, height, minimum width and minimum height, in the order of the
// WindowSpec fields. This address names no view, unlike those of the other windows.
WindowSpec main_window_spec() {
    return {"main", "index.html", std::string(texts::kProductName), 1440, 900, 900, 600};
}

WindowSpec settings_window_spec() {
    return {"settings", "index.html?view=settings", std::string(texts::kSettingsWindowTitle), 960, 760, 680, 560};
}

WindowSpec jobs_window_spec() {
    return {"jobs", "index.html?view=jobs", std::string(texts::kJobsWindowTitle), 720, 640, 480, 400};
}

WindowSpec accounts_window_spec(std::optional<std::string_view> account, bool add_account) {
    std::string address = "index.html?view=accounts";
    // The account is not checked here and may hold any text, so it is encoded: "a&b" becomes
    // "a%26b" and cannot start another parameter. The spec's own account field keeps the unencoded
    // text.
    if (account) address += "&account=" + url_encode(*account);
    if (add_account) address += "&add=1";
    WindowSpec spec{"accounts", std::move(address), std::string(texts::kAccountsWindowTitle), 860, 700, 660, 500};
    if (account) spec.account = std::string(*account);
    spec.add_account = add_account;
    return spec;
}

namespace {

// A folder of the list a message window is opened from: a folder's id, or a unified folder ("unified:" and a role,
// then optionally ":" and a profile's id).
bool is_list_folder(std::string_view text) noexcept {
    if (is_message_id(text)) return true;
    constexpr std::string_view kUnified = "unified:";
    if (!text.starts_with(kUnified)) return false;
    text.remove_prefix(kUnified.size());
    const auto colon = text.find(':');
    // Without a second colon, colon is npos and substr takes the whole rest: "unified:inbox" gives
    // the role "inbox". "unified:sent:12" gives "sent" and then checks "12", while "unified:sent:"
    // fails on its empty id.
    const std::string_view role = text.substr(0, colon);
    if (role != "inbox" && role != "drafts" && role != "sent" && role != "trash") return false;
    return colon == std::string_view::npos || is_message_id(text.substr(colon + 1));
}

}  // namespace

std::optional<WindowSpec> message_window_spec(std::string_view message_id, std::string_view theme,
                                              std::string_view folder) {
    // This check comes before the id is used, because the id goes into both the label and the
    // address as it stands. The same id always yields the same label.
    if (!is_message_id(message_id)) return std::nullopt;
    std::string address =
        "index.html?view=message&id=" + std::string(message_id) + "&theme=" + std::string(known_theme(theme));
    // A bad folder is dropped without an error, while a bad id refuses the window. "unified:inbox"
    // is written as "unified%3Ainbox".
    if (is_list_folder(folder)) address += "&folder=" + url_encode(folder);
    return WindowSpec{"message-" + std::string(message_id),
                      std::move(address),
                      std::string(texts::kMessageWindowTitle),
                      840,
                      720,
                      480,
                      420};
}

std::expected<WindowSpec, contracts::Text> compose_window_spec(const contracts::JsonValue& args,
                                                           std::string_view window_id) {
    const auto text = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto* value = args.find(key);
        // A value of another JSON type is treated like an absent one, so a numeric "source" is
        // ignored, not refused.
        if (value == nullptr || value->if_string() == nullptr) return std::nullopt;
        return *value->if_string();
    };
    const auto kind = text("compose");
    constexpr contracts::Text invalid = texts::kInvalidComposeReference;
    std::string_view kind_word;
    // An empty optional equals none of these words, so a missing kind ends in the last branch with
    // the unknown ones. The comparison is case-sensitive.
    if (kind == "New")
        kind_word = "";
    else if (kind == "Reply")
        kind_word = texts::kReply;
    else if (kind == "ReplyAll")
        kind_word = texts::kReplyAll;
    else if (kind == "Forward")
        kind_word = texts::kForward;
    else
        return std::unexpected(invalid);
    const auto source = text("source");
    const auto to = text("to");
    const auto account = text("account");
    if (source && !is_positive_id(*source)) return std::unexpected(invalid);
    if (to && (kind != "New" || !looks_like_address(*to)))
        return std::unexpected(texts::kInvalidRecipient);
    // A starting account is accepted only for a new message without a source.
    if (account && (kind != "New" || source || !is_positive_id(*account))) return std::unexpected(invalid);
    // The default window_id of window_request_spec is empty, so a compose request passed on
    // without one is refused here.
    if (window_id.empty() || window_id.find_first_not_of("0123456789abcdef-") != std::string_view::npos) {
        return std::unexpected(texts::kWindowNotOpened);
    }
    std::string address = "index.html?view=compose&kind=" + std::string(*kind) +
                          "&theme=" + std::string(known_theme(text("theme").value_or("system")));
    if (source) address += "&source=" + std::string(*source);
    if (to) address += "&to=" + url_encode(*to);
    if (account) address += "&account=" + std::string(*account);
    WindowSpec spec{"compose-" + std::string(window_id), std::move(address), {}, 800, 720, 600, 500, {}};
    if (kind == "New") {
        spec.title = std::string(texts::kNewMessageWindowTitle);
    } else {
        spec.title = std::string(texts::kComposeWindowTitle);
        // The title is a pattern and the word for the kind is its argument, kept apart so that
        // each can be translated.
        spec.title_args.emplace_back(kind_word);
    }
    return spec;
}

std::expected<WindowSpec, contracts::Text> window_request_spec(const contracts::JsonValue& args,
                                                           std::string_view window_id) {
    const auto text = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto* value = args.find(key);
        if (value == nullptr || value->if_string() == nullptr) return std::nullopt;
        return *value->if_string();
    };
    const auto kind = text("kind");
    if (kind == "settings") return settings_window_spec();
    if (kind == "accounts") {
        const auto* add = args.find("add");
        // Only the JSON value true opens the form. An absent "add" or the string "true" counts as
        // false.
        return accounts_window_spec(text("account"), add != nullptr && add->if_bool() != nullptr && *add->if_bool());
    }
    if (kind == "jobs") return jobs_window_spec();
    if (kind == "message") {
        // A missing id becomes the empty text, which message_window_spec refuses, so absent and
        // malformed ids share one error.
        auto spec =
            message_window_spec(text("id").value_or(""), text("theme").value_or("system"), text("folder").value_or(""));
        if (!spec) return std::unexpected(texts::kInvalidMessageReference);
        return std::move(*spec);
    }
    if (kind == "compose") return compose_window_spec(args, window_id);
    return std::unexpected(texts::kWindowNotOpened);
}

std::string page_url(std::string_view address) {
    return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/" + std::string(address);
}

}  // namespace quillpost::desktop
