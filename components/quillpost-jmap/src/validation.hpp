#pragma once
// The small readers and checks that every JMAP exchange shares: folder names, roles, keywords, members of answers,
// JSON Pointer tokens, the session's URL templates and HTTPS endpoints.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::jmap {

// At most 255 bytes, not empty nor only white space, no control character; the name is not changed.
[[nodiscard]] contracts::ProviderResult<void> validate_folder_name(std::string_view name);

[[nodiscard]] std::optional<contracts::FolderRole> folder_role_from_jmap(std::optional<std::string_view> role) noexcept;
// The role's JMAP name (RFC 8621's IANA mailbox roles); none for a role that JMAP does not name.
[[nodiscard]] std::optional<std::string_view> jmap_role_name(contracts::FolderRole role) noexcept;

// 1 to 255 bytes from "!" to "~" without the characters IMAP gives a meaning; letters lower-cased.
[[nodiscard]] contracts::ProviderResult<std::string> normalize_mail_keyword(std::string_view keyword);

// The "keywords" object of an Email: the custom keywords, then the system keywords exactly as the flags say.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> jmap_keywords_object(
    const std::vector<std::string>& keywords, const contracts::Flags& flags);

[[nodiscard]] contracts::ProviderResult<std::string> json_string_field(const contracts::JsonValue& value,
                                                                       std::string_view name);
// A member that is a list of ids.
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> json_object_field(const contracts::JsonValue& value,
                                                                                    std::string_view name);
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> collect_result_ids(
    const contracts::JsonValue::Array& list);
// A member that is an integer from 1 to 2^64 - 1.
[[nodiscard]] contracts::ProviderResult<std::uint64_t> json_positive_limit(const contracts::JsonValue& value,
                                                                           std::string_view name);

// One JSON Pointer reference token: "~" as "~0", "/" as "~1".
[[nodiscard]] std::string json_pointer_escape(std::string_view text);

using TemplateVariable = std::pair<std::string_view, std::string_view>;
// RFC 6570 level-1 expansion of a session URL template, every byte but letters and digits percent-encoded, the
// result checked as an HTTPS endpoint (resolved against `base` when one is given).
[[nodiscard]] contracts::ProviderResult<contracts::Url> expand_jmap_url_template(
    std::string_view url_template, const std::vector<TemplateVariable>& variables,
    const contracts::Url* base = nullptr);

// An https URL with a host, no user name, password or fragment. Without a base the text must be absolute; with
// one, a relative reference is resolved against it (servers write their endpoints relative to the session URL).
[[nodiscard]] contracts::ProviderResult<contracts::Url> parse_https_endpoint(std::string_view text,
                                                                             const contracts::Url* base = nullptr);

}  // namespace quillpost::jmap
