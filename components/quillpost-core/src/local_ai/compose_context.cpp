/*
 * Gathers the mail text that a compose request shows the model. Both builders work in two stages:
 * one storage closure picks message ids, then load_message_detail is awaited for each id in turn,
 * which keeps the chosen order. A failure while picking ends the whole call, whereas a detail that
 * fails to load only shortens the result. Bodies go through the same two cuts in both, first the
 * quote and then the length.
 */
#include <algorithm>
#include <set>

#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "local_ai/compose_context.hpp"
#include "quillpost/core/message_detail.hpp"
#include "writing/writing.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/core/errors.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

// Edits the RFC 3339 text in place: a time part "T09:30:00Z" becomes " 09:30:00 UTC". Text that
// does not end in Z keeps its ending.
std::string utc_text(const contracts::DateTime& time) {
    std::string text = contracts::format_rfc3339(time);
    if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, " UTC");
    return text;
}

// Only the email part is used. An empty list gives an empty string, so the caller's header line
// stays with nothing after its colon.
std::string addresses(const std::vector<contracts::Address>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += ", ";
        out += a.email;
    }
    return out;
}

struct ThreadIds {
    contracts::MessageRow source;
    std::vector<LocalId> ids;
};

}  // namespace

std::string format_thread_message(const contracts::Message& message, std::string_view body_text) {
    // A message without a sent time is dated by when it was received.
    std::string text = "Date: " + utc_text(message.sent_at.value_or(message.received_at));
    text += "\nFrom: " + addresses(message.from);
    text += "\nTo: " + addresses(message.to);
    text += "\nSubject: " + message.subject;
    text += "\nBody:\n";
    // The quote is cut before the length is counted, so quoted text uses up none of the allowance.
    text += ai::first_characters(ai::text_before_quote(body_text), ai::kThreadBodyCharacters);
    return text;
}

rt::Awaitable<std::expected<std::vector<ai::ThreadContextEntry>, CoreError>> build_thread_context(
    Core core, std::optional<LocalId> source_id, LocalId account_id) {
    std::vector<ai::ThreadContextEntry> entries;
    // No source message is an ordinary empty result, returned before the store is read.
    if (!source_id) co_return entries;
    const LocalId source = *source_id;
    // Named before the await: a temporary closure inside a co_await expression is not safe with this compiler.
    auto read_work = [source](store::Store& store) -> std::expected<ThreadIds, CoreError> {
        // The row supplies the account and the body_cached flag that are checked after the await,
        // so the ids are returned together with it.
        auto row = store::get_message_row(store, source);
        if (!row) return std::unexpected(core::storage_error_to_core(row.error()));
        auto ids = store::list_thread_context_ids(store, source, ai::kThreadNeighbours);
        if (!ids) return std::unexpected(core::storage_error_to_core(ids.error()));
        return ThreadIds{std::move(*row), std::move(*ids)};
    };
    auto read_task = core.run_storage(std::move(read_work));
    auto read = co_await std::move(read_task);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // Checked before any detail is loaded, so a source from another account gives an error and no
    // text.
    if (read->source.account_id != account_id) {
        co_return std::unexpected(contracts::protocol_core_error(ai::texts::kOtherAccountConversation));
    }
    auto ids = std::move(read->ids);
    // The ids arrive newest first and are reversed below. With ids 9, 8, 7 and a cached source 3,
    // the list becomes 9, 8, 7, 3 and then 3, 7, 8, 9. A source already listed is not added twice.
    if (read->source.body_cached && std::find(ids.begin(), ids.end(), source) == ids.end()) ids.push_back(source);
    std::reverse(ids.begin(), ids.end());
    for (const LocalId id : ids) {
        auto detail = co_await load_message_detail(core, id);
        if (!detail) continue;
        entries.push_back({id, format_thread_message(detail->headers, detail->body_text)});
    }
    co_return entries;
}

rt::Awaitable<std::expected<std::vector<std::string>, CoreError>> collect_style_samples(
    Core core, LocalId account_id, std::vector<std::string> recipients) {
    // Lower-casing into a set also merges recipients that differ only in case.
    std::set<std::string> wanted;
    for (const auto& r : recipients) wanted.insert(lower_case(r));
    auto select_work = [account_id, wanted](store::Store& store) -> std::expected<std::vector<LocalId>, CoreError> {
        auto accounts = store::list_account_records(store);
        if (!accounts) return std::unexpected(core::storage_error_to_core(accounts.error()));
        std::set<std::string> own;
        for (const auto& account : *accounts) {
            if (account.id != account_id) continue;
            for (const auto& identity : account.identities) own.insert(lower_case(identity.email));
        }
        std::vector<LocalId> kept;
        // An account that is not found, or has no identities, leaves own empty; that gives no
        // samples rather than an error.
        if (own.empty() || wanted.empty()) return kept;
        auto candidates = store::list_style_sample_ids(store, account_id, ai::kStyleCandidates);
        if (!candidates) return std::unexpected(core::storage_error_to_core(candidates.error()));
        for (const LocalId id : *candidates) {
            auto row = store::get_message_row(store, id);
            if (!row) return std::unexpected(core::storage_error_to_core(row.error()));
            // One matching address on each side is enough. Only From and To are compared.
            const bool from_own = std::any_of(row->from.begin(), row->from.end(),
                                              [&](const auto& a) { return own.contains(lower_case(a.email)); });
            const bool to_wanted = std::any_of(row->to.begin(), row->to.end(),
                                               [&](const auto& a) { return wanted.contains(lower_case(a.email)); });
            if (from_own && to_wanted) kept.push_back(id);
            // The limit counts chosen ids, not loaded bodies: if one of three chosen messages
            // fails to load below, two samples come back and no later candidate takes its place.
            if (kept.size() == ai::kStyleSamples) break;
        }
        return kept;
    };
    auto select_task = core.run_storage(std::move(select_work));
    auto chosen = co_await std::move(select_task);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    std::vector<std::string> samples;
    for (const LocalId id : *chosen) {
        auto detail = co_await load_message_detail(core, id);
        if (!detail) continue;
        samples.emplace_back(
            ai::first_characters(ai::text_before_quote(detail->body_text), ai::kStyleSampleCharacters));
    }
    co_return samples;
}

}  // namespace quillpost::core
