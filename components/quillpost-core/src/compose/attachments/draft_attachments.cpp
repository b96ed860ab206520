/*
 * Turns a draft's attachment references and newly chosen files into one in-memory list of
 * attachments, held to a byte limit. resolve_draft_attachments loads the parts that the draft
 * already refers to from their cached source messages. append_attachment_files then adds files
 * from disk to such a list, skipping repeats. Both count content bytes against the limit as they
 * go, so an oversized message is refused before it is built.
 */
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "compose/compose_steps.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/blobs/blob_store.hpp"

namespace quillpost::core::compose {

using contracts::CoreError;
using contracts::LocalId;

// An account that declares no limit gets the program's own cap, and a declared limit can lower
// that cap but not raise it.
std::uint64_t message_size_limit(const contracts::Account& account) {
    const auto declared = account.capabilities.max_message_size;
    return declared ? std::min(*declared, kMaxComposeMessageBytes) : kMaxComposeMessageBytes;
}

CoreError too_large_error(std::uint64_t limit) {
    return contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::TooLarge{limit}));
}

// Counts content bytes of ordinary and inline entries alike, without names, headers or the growth
// of transfer encoding.
std::uint64_t total_size(std::span<const ResolvedAttachment> list) {
    std::uint64_t total = 0;
    for (const auto& entry : list) total += entry.data.size();
    return total;
}

std::optional<std::string> usable_file_name(const std::string& path) {
    // A path ending in a slash has an empty last component and so gives no name.
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || !contracts::text::is_valid_utf8(name)) return std::nullopt;
    for (std::size_t at = 0; at < name.size();) {
        // decode_utf8 moves `at` past the character it reads; the loop has no step of its own.
        auto c = contracts::text::decode_utf8(name, at);
        if (!c || contracts::text::is_control(*c)) return std::nullopt;
    }
    return name;
}

std::expected<std::vector<ResolvedAttachment>, CoreError> resolve_draft_attachments(
    store::Store& store, std::span<const contracts::DraftAttachment> attachments, std::uint64_t limit) {
    // Grouped by source in ascending order of source, so each source's MIME is read once.
    std::map<LocalId, std::vector<const contracts::DraftAttachment*>> groups;
    // The groups hold pointers into the caller's span, which must stay unchanged until the
    // function returns.
    for (const auto& attachment : attachments) groups[attachment.source_id].push_back(&attachment);
    std::map<std::pair<LocalId, std::string>, ResolvedAttachment> found;
    std::uint64_t total = 0;
    for (const auto& [source_id, group] : groups) {
        auto source = load_cached_message(store, source_id);
        if (!source) return std::unexpected(std::move(source.error()));
        for (const auto* reference : group) {
            // A part id means something only for the exact message it was taken from, so all
            // references of the group are compared with the stored blob before it is read.
            if (reference->fingerprint != source->blob_ref) {
                return std::unexpected(contracts::protocol_core_error(texts::kAttachmentSourceChanged));
            }
        }
        auto raw = to_core(store::read_blob(store, source->blob_ref));
        if (!raw) return std::unexpected(std::move(raw.error()));
        std::vector<std::string> part_ids;
        part_ids.reserve(group.size());
        for (const auto* reference : group) part_ids.push_back(reference->part_id);
        const mime::RawBytes bytes(reinterpret_cast<const std::byte*>(raw->data()), raw->size());
        // Each source gets what the earlier ones left: with a limit of 100 and 70 bytes already
        // taken, 30 remain. The comparison keeps the unsigned subtraction from wrapping.
        auto parts = mime::list_mime_attachments(bytes, part_ids, limit > total ? limit - total : 0);
        if (!parts) return std::unexpected(contracts::core_error_from_provider(std::move(parts.error())));
        for (std::size_t i = 0; i < parts->size(); ++i) {
            auto& part = (*parts)[i];
            total += part.bytes.size();
            // Parts are matched to ids by index, which relies on the answer keeping the order of
            // part_ids.
            auto [at, added] = found.try_emplace(std::pair{source_id, part_ids[i]},
                                                 ResolvedAttachment{std::move(part.filename), std::move(part.mime_type),
                                                                    std::move(part.bytes), std::move(part.content_id)});
            if (!added) return std::unexpected(contracts::protocol_core_error(contracts::kDuplicateAttachment));
        }
    }
    std::vector<ResolvedAttachment> out;
    out.reserve(attachments.size());
    // Grouping lost the draft's order, and this pass restores it. Each entry is copied out of the
    // map.
    for (const auto& attachment : attachments) out.push_back(found.at({attachment.source_id, attachment.part_id}));
    return out;
}

// On an error the list keeps the files appended before it, so a caller must not go on with it as
// if nothing had changed.
std::expected<bool, CoreError> append_attachment_files(const ChosenFiles& chosen, std::vector<ResolvedAttachment>& list,
                                                       std::span<const std::string> paths, std::uint64_t limit) {
    const std::size_t before = list.size();
    std::uint64_t total = total_size(list);
    std::set<std::pair<std::string, contracts::Fingerprint>> attached;
    std::set<std::string> names;
    for (const auto& entry : list) {
        // Inline pictures are left out of the comparison, so a picture shown in the text can also
        // be attached as an ordinary file.
        if (entry.content_id) continue;
        attached.emplace(entry.filename, contracts::Fingerprint::of(entry.data));
        names.insert(entry.filename);
    }
    std::set<std::string> seen_paths;
    for (const std::string& path : paths) {
        if (!seen_paths.insert(path).second) continue;
        auto name = usable_file_name(path);
        if (!name) return std::unexpected(contracts::protocol_core_error(texts::kAttachmentNameInvalid));
        const std::uint64_t remaining = limit > total ? limit - total : 0;
        // A file named like an attached one may be that very attachment: it is read in full before it is judged.
        const std::uint64_t allowance = names.contains(*name) ? limit : remaining;
        auto file = open_selected_regular_file(chosen, path, allowance);
        if (!file) return std::unexpected(std::move(file.error()));
        // Repeats are dropped before the count and size checks, so attaching the same file again
        // succeeds even when the list is full.
        if (!attached.emplace(*name, contracts::Fingerprint::of(file->bytes)).second) continue;
        if (list.size() >= kMaxDraftAttachments) {
            return std::unexpected(contracts::protocol_core_error(contracts::kTooManyAttachments));
        }
        // With a limit of 100 and 90 bytes used, a 40-byte file whose name is already attached is
        // read under the allowance of 100. If its bytes match it was skipped above; if they differ
        // it is refused here, since only 10 remain.
        if (file->bytes.size() > remaining) return std::unexpected(too_large_error(limit));
        total += file->bytes.size();
        names.insert(*name);
        list.push_back({*name, "application/octet-stream", std::move(file->bytes), std::nullopt});
    }
    // False means that every path was a repeat and the list is as it came in.
    return list.size() > before;
}

}  // namespace quillpost::core::compose
