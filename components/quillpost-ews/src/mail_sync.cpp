/*
 * Turns one synchronisation step of a folder into a MailDelta and converts bounded checkpoints to
 * and from text. The sync step yields changed ids, deleted ids and whatever items came along;
 * changes with an item are read at once, the rest are collected and fetched in batches. Both
 * routes end in take_message, which decides between a full summary and a bare state change. Any
 * failure on the way returns the error alone, without a partial delta or the new checkpoint. The
 * checkpoint codec works on its own and is not called by the sync function.
 */
#include "mail_sync.hpp"

#include <algorithm>
#include <span>

#include "item_sync.hpp"
#include "items.hpp"
#include "message_readers.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "requests.hpp"

namespace quillpost::ews {

QUILLPOST_RECORD(BoundedCheckpoint, (folder, days, cutoff, token))

std::optional<BoundedCheckpoint> decode_bounded_checkpoint(std::string_view text) {
    std::optional<BoundedCheckpoint> out;
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::nullopt;
    if (const auto* array = value->if_array()) {
        // The array form is positional, so a missing or extra element refuses the whole
        // checkpoint.
        if (array->size() != 4) return std::nullopt;
        const auto* folder = (*array)[0].if_string();
        const auto* number = (*array)[1].if_number();
        // Only a number stored as an unsigned 64-bit integer passes; one held in any other form
        // leaves the pointer null and is refused below.
        const auto* days = number ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
        const auto* cutoff = (*array)[2].if_string();
        const auto* token = (*array)[3].if_string();
        // The range test has to come before the narrowing cast: 65535 fits, while 65536 would wrap
        // to 0 days.
        if (!folder || !days || !cutoff || !token || *days > 65535) return std::nullopt;
        out = BoundedCheckpoint{*folder, static_cast<std::uint16_t>(*days), *cutoff, *token};
    } else {
        auto record = contracts::json::read_json_text<BoundedCheckpoint>(text);
        if (!record) return std::nullopt;
        out = std::move(*record);
    }
    // Both forms meet here. The cut-off must parse, and it is written back in the spelling of
    // format_rfc3339, so the caller does not get the stored spelling.
    auto cutoff = contracts::parse_rfc3339(out->cutoff);
    if (!cutoff) return std::nullopt;
    out->cutoff = contracts::format_rfc3339(*cutoff);
    return out;
}

std::string encode_bounded_checkpoint(const BoundedCheckpoint& checkpoint) {
    return contracts::json::write_json(checkpoint);
}
namespace {

using contracts::ProviderError;

// Recognises a refused property by searching the English detail text for either Exchange error
// code, so it depends on that text carrying the code. Errors that are not protocol errors never
// match.
bool rejected_property(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    if (!protocol) return false;
    return protocol->detail.english().find("ErrorInvalidPropertyRequest") != std::string::npos ||
           protocol->detail.english().find("ErrorInvalidPropertyForOperation") != std::string::npos;
}

// Appends the message's summary, or only its state when it is older than the cut-off.
[[nodiscard]] std::expected<void, ProviderError> take_message(contracts::LocalId account,
                                                              const contracts::RemoteRef& folder,
                                                              const EwsElement& item,
                                                              const std::optional<contracts::DateTime>& cutoff,
                                                              contracts::MailDelta& delta) {
    auto summary = ews_read_message_summary(account, folder, item);
    if (!summary) return std::unexpected(summary.error());
    // The comparison is strict: a message received exactly at the cut-off still goes out as a full
    // summary.
    if (cutoff && summary->received_at < *cutoff) {
        delta.changes.push_back(
            contracts::MessageChange{std::move(summary->remote), summary->flags, std::move(summary->keywords)});
        return {};
    }
    delta.messages.push_back(std::move(*summary));
    return {};
}

}  // namespace

std::expected<contracts::MailDelta, ProviderError> ews_sync_mail_folder(
    contracts::LocalId account, const EwsConnection& connection, const contracts::RemoteRef& folder,
    const std::optional<std::string>& checkpoint, const std::optional<contracts::DateTime>& cutoff,
    const contracts::CancelToken& cancel) {
    const std::string shape = ews_summary_properties();
    auto step = ews_sync_folder_items(account, connection, folder, checkpoint, shape, cancel);
    // The second attempt starts from the same checkpoint but without the property list, so no
    // change is skipped. Changes that then arrive without an item go through the fetch list below.
    // Other errors are not retried.
    if (!step && rejected_property(step.error()))
        step = ews_sync_folder_items(account, connection, folder, checkpoint, std::nullopt, cancel);
    if (!step) return std::unexpected(step.error());

    contracts::MailDelta delta;
    delta.removed = step->deleted;
    delta.checkpoint = step->checkpoint;
    std::vector<std::string> fetch;
    for (const auto& changed : step->changed) {
        auto found = step->items.find(changed.id);
        if (found == step->items.end()) {
            fetch.push_back(changed.id);
        } else if (ews_is_message_item(found->second.name)) {
            auto taken = take_message(account, folder, found->second, cutoff, delta);
            if (!taken) return std::unexpected(taken.error());
        } else {
            // An id whose item is not a message is reported as removed, so it joins the deleted
            // ids copied in above.
            delta.removed.push_back(changed.id);
        }
    }
    // The last chunk may be short: with one id more than two full batches, the loop runs three
    // times and the last chunk holds a single id.
    for (std::size_t at = 0; at < fetch.size(); at += kGetItemBatch) {
        const auto chunk = std::span(fetch).subspan(at, std::min(kGetItemBatch, fetch.size() - at));
        auto items = ews_get_message_items(connection.transport, chunk, cancel);
        if (!items) return std::unexpected(items.error());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Results are matched to ids by position, so this relies on one entry per requested
            // id, in request order. An empty entry means no item came back, and its id counts as
            // removed.
            const auto& item = (*items)[i];
            if (!item || !ews_is_message_item(item->name)) {
                delta.removed.push_back(chunk[i]);
                continue;
            }
            auto taken = take_message(account, folder, *item, cutoff, delta);
            if (!taken) return std::unexpected(taken.error());
        }
    }
    return delta;
}

}  // namespace quillpost::ews
