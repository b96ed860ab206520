#include "sync_changes.hpp"

#include <algorithm>
#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "texts.hpp"

namespace quillpost::ews {

QUILLPOST_RECORD(Checkpoint, (folder, state))

namespace {

using contracts::ProviderError;
using contracts::protocol_error;

bool is_change(std::string_view name) {
    return name == "Create" || name == "Update" || name == "ReadFlagChange" || name == "Delete";
}

struct PageReader {
    std::vector<ItemChange> changes;
    std::string sync_state;
    std::string last_item;
    std::string response_code;
    std::optional<ProviderError> error;

    void visit(const EwsElement& element) {
        if (error) return;
        if (is_change(element.name)) {
            read_change(element);
            return;
        }
        if (element.name == "SyncState") sync_state += element.text;
        else if (element.name == "IncludesLastItemInRange") last_item += element.text;
        else if (element.name == "ResponseCode") response_code += element.text;
        for (const auto& child : element.children) visit(child);
    }

    void read_change(const EwsElement& change) {
        ItemChange item{change.name == "Delete" ? ItemChange::Kind::Delete : ItemChange::Kind::Upsert, {}, {}};
        // The last ItemId inside the change names the item, in either tag form.
        auto ids = xml_find_local_descendants(change, "ItemId");
        if (!ids.empty()) {
            const auto& last = *ids.back();
            if (const auto* id = last.attribute("Id")) item.id = *id;
            if (const auto* key = last.attribute("ChangeKey")) item.change_key = *key;
        }
        if (item.id.empty()) {
            error = protocol_error(texts::kChangeWithoutId);
            return;
        }
        if (item.kind == ItemChange::Kind::Delete) item.change_key.reset();
        changes.push_back(std::move(item));
    }
};

}  // namespace

std::expected<EwsSyncPage, ProviderError> ews_parse_sync_changes(const EwsElement& envelope) {
    PageReader reader;
    reader.visit(envelope);
    if (reader.error) return std::unexpected(*reader.error);
    if (reader.response_code != "NoError")
        return std::unexpected(protocol_error(contracts::text::fill(
            texts::kSyncFailed, reader.response_code.empty() ? contracts::UserText(texts::kMissingResponse)
                                                             : contracts::UserText(reader.response_code))));
    if (reader.sync_state.empty() || (reader.last_item != "true" && reader.last_item != "false"))
        return std::unexpected(protocol_error(texts::kIncompleteSync));
    return EwsSyncPage{std::move(reader.changes), std::move(reader.sync_state), reader.last_item == "true"};
}

std::expected<EwsSyncPage, ProviderError> ews_parse_sync_changes(std::string body) {
    auto document = read_xml_document(std::move(body), single_read_text(texts::kInvalidSyncXml));
    if (!document) return std::unexpected(document.error());
    return ews_parse_sync_changes(*document);
}

std::optional<Checkpoint> decode_checkpoint(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::nullopt;
    if (const auto* array = value->if_array()) {
        if (array->size() != 2) return std::nullopt;
        const auto* folder = (*array)[0].if_string();
        const auto* state = (*array)[1].if_string();
        if (!folder || !state) return std::nullopt;
        return Checkpoint{*folder, *state};
    }
    auto record = contracts::json::read_json_text<Checkpoint>(text);
    if (!record) return std::nullopt;
    return std::move(*record);
}

std::string encode_checkpoint(const Checkpoint& checkpoint) { return contracts::json::write_json(checkpoint); }

void SyncFold::add_items(const EwsElement& envelope) {
    for (const auto* changes : xml_find_descendants(envelope, "Changes")) {
        for (const auto& change : changes->children) {
            auto ids = xml_find_descendants(change, "ItemId");
            if (ids.empty()) continue;
            const auto* id_attribute = ids.front()->attribute("Id");
            std::string id = id_attribute ? *id_attribute : std::string();
            items_.erase(id);
            if ((change.name == "Create" || change.name == "Update") && !change.children.empty()) {
                const auto& item = change.children.front();
                if (xml_find_child(item, "DateTimeReceived") && xml_find_child(item, "Size") &&
                    xml_find_child(item, "IsRead"))
                    items_.insert_or_assign(std::move(id), item);
            }
        }
    }
}

void SyncFold::add_changes(const std::vector<ItemChange>& changes) {
    for (const auto& change : changes) last_.insert_or_assign(change.id, Last{++sequence_, change});
}

EwsItemChanges SyncFold::finish(std::string checkpoint) && {
    std::vector<Last*> ordered;
    ordered.reserve(last_.size());
    for (auto& [id, last] : last_) ordered.push_back(&last);
    std::sort(ordered.begin(), ordered.end(), [](const Last* a, const Last* b) { return a->sequence < b->sequence; });
    EwsItemChanges result;
    result.checkpoint = std::move(checkpoint);
    for (auto* last : ordered) {
        if (last->change.kind == ItemChange::Kind::Delete) {
            result.deleted.push_back(std::move(last->change.id));
        } else {
            result.changed.push_back({std::move(last->change.id), std::move(last->change.change_key)});
        }
    }
    result.items = std::move(items_);
    return result;
}

}  // namespace quillpost::ews
