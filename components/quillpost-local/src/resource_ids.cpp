#include "resource_ids.hpp"

#include "quillpost/ical/content_line.hpp"
#include "texts.hpp"

namespace quillpost::local {

std::optional<contracts::LocalId> row_id_of(std::string_view remote_id) noexcept {
    // parse_local_id holds the digit and range rules.
    auto id = contracts::parse_local_id(remote_id);
    if (!id) return std::nullopt;
    return *id;
}

std::expected<std::string, contracts::ProviderError> stored_item_text(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    // Calendar and contact writers may fold inside a character; the text is UTF-8 once unfolded.
    if (!ical::is_utf8_after_unfolding(text)) return std::unexpected(contracts::protocol_error(kStoredItemNotUtf8));
    return text;
}

contracts::RemoteRef resource_ref(contracts::LocalId account_id, contracts::LocalId row_id) {
    return contracts::RemoteRef{account_id, row_id.to_string(), std::nullopt};
}

}  // namespace quillpost::local
