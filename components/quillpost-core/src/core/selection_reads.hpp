#pragma once
// The account and the folder of each message of a selection, and each of those folders, read in one transaction:
// the checks of a mail action over a whole selection (up to 100,000 messages) read them once, where a read of each
// row and its folder apart cost two transactions a message. NotFound when a message is missing.

#include <expected>
#include <map>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core {

struct SelectionPlaces {
    std::vector<std::pair<contracts::LocalId, contracts::LocalId>> messages;  // (account, folder), in the order asked
    std::map<contracts::LocalId, contracts::Folder> folders;
};

// The places of the messages read already, with each of their folders read once, on the caller's connection.
[[nodiscard]] inline std::expected<SelectionPlaces, store::StoreError> selection_places_on(
    sqlite3& db, std::vector<std::pair<contracts::LocalId, contracts::LocalId>> messages) {
    SelectionPlaces places;
    for (const auto& [account, folder_id] : messages) {
        if (places.folders.contains(folder_id)) continue;
        auto folder = store::get_folder_record_on(db, folder_id);
        if (!folder) return std::unexpected(std::move(folder.error()));
        places.folders.emplace(folder_id, std::move(*folder));
    }
    places.messages = std::move(messages);
    return places;
}

[[nodiscard]] inline std::expected<SelectionPlaces, store::StoreError> read_selection_places(
    store::Store& store, const std::vector<contracts::LocalId>& ids) {
    return store::read_with(store, [&](sqlite3& db) -> std::expected<SelectionPlaces, store::StoreError> {
        auto messages = store::read_message_places_on(db, ids);
        if (!messages) return std::unexpected(std::move(messages.error()));
        return selection_places_on(db, std::move(*messages));
    });
}

}  // namespace quillpost::core
