/*
 * Reads the whole set of assistant rules as a typed object, from the settings key whose generation
 * number action_receipts.cpp compares.
 */
#include "quillpost/store/assistant/assistant_rules.hpp"

#include "../connections.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

std::expected<std::optional<contracts::AssistantRules>, StoreError> fetch_assistant_rules(Store& store) {
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto text = query_optional_row(load_setting_json(**connection, kAssistantRulesKey));
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    // Rules never saved are an empty optional, not an error.
    if (!*text) return std::optional<contracts::AssistantRules>();
    // Stricter than reading the generation alone: JSON that does not fit the type is an error
    // here.
    auto rules = contracts::json::read_json_text<contracts::AssistantRules>(**text);
    if (!rules) return std::unexpected(StoreError::json(rules.error().message()));
    return std::optional<contracts::AssistantRules>(std::move(*rules));
}

}  // namespace quillpost::store
