/*
 * Checks and converts the values that pass between the mail model and JMAP: folder names and
 * roles, keywords, fields of JSON results, and endpoint URLs. The helpers build on each other: a
 * keywords object normalizes each keyword first, and an expanded URL template ends in the same
 * HTTPS check as a plain endpoint. Input that breaks a rule is returned as a protocol error and is
 * not repaired. The lookup tables are constant, so the functions share no changing state.
 */
#include "validation.hpp"

#include <array>

#include "colours.hpp"
#include "errors.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

namespace {}  // namespace

// Strips one leading white space character after another, by its length in bytes, until none is
// found. An empty text gives true, so callers that need content must test for that as well.
bool only_white_space(std::string_view text) noexcept {
    while (!text.empty()) {
        std::size_t length = contracts::text::leading_white_space_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

namespace {

// Pairs a JMAP keyword with the member of Flags that stands for it, so that one loop can serve all
// the flags.
struct SystemKeyword {
    std::string_view keyword;
    bool contracts::Flags::*flag;
};
// The names must be in lower case, because they are looked up among keywords that
// normalize_mail_keyword has already lowered.
constexpr std::array<SystemKeyword, 7> kSystemKeywords{{
    {"$seen", &contracts::Flags::seen},
    {"$flagged", &contracts::Flags::flagged},
    {"$answered", &contracts::Flags::answered},
    {"$forwarded", &contracts::Flags::forwarded},
    {"$draft", &contracts::Flags::draft},
    {"$qp_deleted", &contracts::Flags::deleted},
    {"$junk", &contracts::Flags::junk},
}};

}  // namespace

// The limit counts bytes, not characters: 128 characters of two bytes each make 256 and are
// refused.
ProviderResult<void> validate_folder_name(std::string_view name) {
    if (name.size() > 255 || name.empty() || only_white_space(name) || holds_control(name)) {
        return std::unexpected(protocol(texts::kInvalidFolderName));
    }
    return {};
}

namespace {

// Read in both directions, so each name and each role may appear just once; the first match would
// hide a second.
constexpr std::array<std::pair<std::string_view, contracts::FolderRole>, 7> kJmapRoles{{
    {"inbox", contracts::FolderRole::Inbox},
    {"drafts", contracts::FolderRole::Drafts},
    {"sent", contracts::FolderRole::Sent},
    {"junk", contracts::FolderRole::Junk},
    {"trash", contracts::FolderRole::Trash},
    {"archive", contracts::FolderRole::Archive},
    {"all", contracts::FolderRole::All},
}};

}  // namespace

// The comparison is exact, so "Inbox" is not recognised. A missing role and an unknown one both
// give no role, and neither is an error.
std::optional<contracts::FolderRole> folder_role_from_jmap(std::optional<std::string_view> role) noexcept {
    if (!role) return std::nullopt;
    for (const auto& [name, folder_role] : kJmapRoles) {
        if (*role == name) return folder_role;
    }
    return std::nullopt;
}

std::optional<std::string_view> jmap_role_name(contracts::FolderRole role) noexcept {
    for (const auto& [name, folder_role] : kJmapRoles) {
        if (role == folder_role) return name;
    }
    return std::nullopt;
}

// Accepts 1 to 255 printable ASCII characters without the forbidden ones and lowers A to Z, so
// "$Seen" and "$seen" end up as the same keyword.
ProviderResult<std::string> normalize_mail_keyword(std::string_view keyword) {
    constexpr std::string_view kForbidden = "\"%()*\\]{";
    if (keyword.empty() || keyword.size() > 255) return std::unexpected(protocol(texts::kInvalidKeyword));
    std::string normalized;
    normalized.reserve(keyword.size());
    for (char c : keyword) {
        // Bytes of 0x80 and above fail on either kind of platform: as negative values below '!'
        // where char is signed, and as values above '~' where it is not.
        if (c < '!' || c > '~' || kForbidden.find(c) != std::string_view::npos) {
            return std::unexpected(protocol(texts::kInvalidKeyword));
        }
        normalized += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return normalized;
}

// Builds the keyword map of a message, in which the flags overrule the list. Keywords "$Seen" and
// "Work" with just the flagged flag set give {"work":true,"$flagged":true}. Duplicates that differ
// in case fall together under one key, and a single invalid keyword fails the whole call.
ProviderResult<JsonValue> jmap_keywords_object(const std::vector<std::string>& keywords,
                                               const contracts::Flags& flags) {
    JsonValue::Object object;
    for (const auto& keyword : keywords) {
        auto normalized = normalize_mail_keyword(keyword);
        if (!normalized) return std::unexpected(normalized.error());
        object.insert_or_assign(std::move(*normalized), JsonValue(true));
    }
    for (const auto& system : kSystemKeywords) {
        // The entry from the list is removed first, so a system keyword is present if and only if
        // its flag is set.
        if (auto it = object.find(system.keyword); it != object.end()) object.erase(it);
        if (flags.*system.flag) object.emplace(std::string(system.keyword), JsonValue(true));
    }
    return JsonValue(std::move(object));
}

ProviderResult<std::string> json_string_field(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    const std::string* text = member != nullptr ? member->if_string() : nullptr;
    if (text == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    return *text;
}

// Reads a member that must be an array of strings. An absent member and a malformed one get
// different texts; an empty array is valid and gives an empty list.
ProviderResult<std::vector<std::string>> json_object_field(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    if (member == nullptr) return std::unexpected(protocol(texts::kIdListMissing));
    const auto* list = member->if_array();
    if (list == nullptr) return std::unexpected(protocol(texts::kMalformedIdList));
    std::vector<std::string> ids;
    ids.reserve(list->size());
    for (const auto& element : *list) {
        const std::string* id = element.if_string();
        if (id == nullptr) return std::unexpected(protocol(texts::kMalformedIdList));
        ids.push_back(*id);
    }
    return ids;
}

// Takes the "id" of each object in the order of the list. One element without a string id fails
// the whole result, so callers never work with a partial list.
ProviderResult<std::vector<std::string>> collect_result_ids(const JsonValue::Array& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const auto& element : list) {
        auto id = json_string_field(element, "id");
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
    return ids;
}

// Zero is refused along with missing and non-integer values, since a limit of zero would allow
// nothing at all.
ProviderResult<std::uint64_t> json_positive_limit(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    const contracts::JsonNumber* number = member != nullptr ? member->if_number() : nullptr;
    const auto* integer = number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    if (integer == nullptr || *integer == 0) return std::unexpected(protocol(texts::kInvalidLimits));
    return *integer;
}

// Escapes a text for use as one JSON Pointer segment: "a/b~c" becomes "a~1b~0c". Working in a
// single pass keeps the tilde of a new "~1" from being escaped again.
std::string json_pointer_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '~') {
            escaped += "~0";
        } else if (c == '/') {
            escaped += "~1";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

namespace {

constexpr std::size_t kMaxTemplateBytes = 8192;

// Encodes each byte other than ASCII letters and digits, so a value cannot add a slash, a question
// mark or a brace to the URL. A slash, byte 0x2F, becomes "%2F". The cast to unsigned keeps the
// table index between 0 and 15 for bytes above 0x7F.
void append_percent_encoded(std::string& out, std::string_view value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

}  // namespace

// Copies the template and replaces each {name} with the encoded value of the variable of that
// exact name: "/d/{blobId}" with "a/b" gives "/d/a%2Fb". An unknown name is an error, while
// variables the template does not use are ignored.
ProviderResult<contracts::Url> expand_jmap_url_template(std::string_view url_template,
                                                        const std::vector<TemplateVariable>& variables,
                                                        const contracts::Url* base) {
    if (url_template.size() > kMaxTemplateBytes) return std::unexpected(protocol(texts::kTemplateTooLong));
    std::string expanded;
    expanded.reserve(url_template.size() + 64);
    std::size_t pos = 0;
    while (true) {
        auto open = url_template.find('{', pos);
        if (open == std::string_view::npos) {
            expanded += url_template.substr(pos);
            break;
        }
        expanded += url_template.substr(pos, open - pos);
        auto close = url_template.find('}', open + 1);
        if (close == std::string_view::npos) return std::unexpected(protocol(texts::kInvalidTemplate));
        std::string_view name = url_template.substr(open + 1, close - open - 1);
        const TemplateVariable* found = nullptr;
        for (const auto& variable : variables) {
            if (variable.first == name) {
                found = &variable;
                break;
            }
        }
        if (found == nullptr) return std::unexpected(protocol(texts::kUnknownTemplateParameter));
        append_percent_encoded(expanded, found->second);
        pos = close + 1;
    }
    // Expanded values are percent-encoded, so a brace left over can only be the template's own.
    if (expanded.find_first_of("{}") != std::string::npos) return std::unexpected(protocol(texts::kInvalidTemplate));
    return parse_https_endpoint(expanded, base);
}

// Parses an endpoint, resolving it against the base if one is given. The rules are applied to the
// resolved URL, because an absolute address in the text replaces the scheme and host of the base.
// User names and passwords inside the URL are refused; credentials travel in the Authorization
// header.
ProviderResult<contracts::Url> parse_https_endpoint(std::string_view text, const contracts::Url* base) {
    auto url = base != nullptr ? contracts::Url::parse(text, *base) : contracts::Url::parse(text);
    if (!url) return std::unexpected(protocol(texts::kInvalidEndpoint));
    if (url->scheme() != "https" || !url->has_host() || url->host().empty() || !url->username().empty() ||
        !url->password().empty() || url->fragment().has_value()) {
        return std::unexpected(protocol(texts::kEndpointNotHttps));
    }
    return std::move(*url);
}

// Fills in the settings of a new account: the address doubles as display name, and the sync window
// covers all mail.
contracts::AccountSettings jmap_account_settings(std::string_view address,
                                                 std::map<std::string, std::string> endpoints) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Ruzuvir;
    settings.email = std::string(address);
    settings.display_name = std::string(address);
    settings.colour = std::string(kDefaultColour);
    settings.sync_window = contracts::SyncWindowAll{};
    settings.endpoints = std::move(endpoints);
    return settings;
}

}  // namespace quillpost::jmap
