#pragma once
// Item change synchronisation: one SyncFolderItems answer read into a page, the folder's checkpoint, and the
// folding of many pages into one answer per item.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "xml.hpp"

namespace quillpost::ews {

struct ItemChange {
    enum class Kind : std::uint8_t { Upsert, Delete };
    Kind kind = Kind::Upsert;
    std::string id;
    std::optional<std::string> change_key;  // Upsert only
    friend bool operator==(const ItemChange&, const ItemChange&) = default;
};

struct EwsSyncPage {
    std::vector<ItemChange> changes;  // in the answer's order, duplicates kept
    std::string sync_state;
    bool includes_last_item_in_range = false;
};

// The page of a SyncFolderItems answer (the envelope as parse_soap_response gave it).
[[nodiscard]] std::expected<EwsSyncPage, contracts::ProviderError> ews_parse_sync_changes(const EwsElement& envelope);
[[nodiscard]] std::expected<EwsSyncPage, contracts::ProviderError> ews_parse_sync_changes(std::string body);

// The checkpoint text of one folder: {"folder":"<id>","state":"<SyncState>"}.
struct Checkpoint {
    std::string folder;  // empty matches any folder
    std::string state;   // empty before the first completed step
};
[[nodiscard]] std::optional<Checkpoint> decode_checkpoint(std::string_view text);
[[nodiscard]] std::string encode_checkpoint(const Checkpoint& checkpoint);

struct ChangedItem {
    std::string id;
    std::optional<std::string> change_key;
    friend bool operator==(const ChangedItem&, const ChangedItem&) = default;
};

// The result of one step. Lists are in report order: an item stands where the server reported its last change.
struct EwsItemChanges {
    std::vector<ChangedItem> changed;
    std::vector<std::string> deleted;
    std::string checkpoint;
    // With the caller's own item shape: the item element of each changed item's last full Create or Update.
    std::map<std::string, EwsElement> items;
};

// Folds pages as they arrive, so that memory grows with the distinct items, not with the pages.
class SyncFold {
  public:
    // Records the item elements of the page's Changes (only when the caller asked for its own shape).
    void add_items(const EwsElement& envelope);
    void add_changes(const std::vector<ItemChange>& changes);
    [[nodiscard]] EwsItemChanges finish(std::string checkpoint) &&;

  private:
    struct Last {
        std::uint64_t sequence = 0;
        ItemChange change;
    };
    std::unordered_map<std::string, Last> last_;
    std::map<std::string, EwsElement> items_;
    std::uint64_t sequence_ = 0;
};

}  // namespace quillpost::ews
