// Verified imports, the duplicate search that makes them repeatable, and drafts stored through them.
#include "mail_import.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>

#include "blob_downloads.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "mail_changes.hpp"
#include "mail_reads.hpp"
#include "method_errors.hpp"
#include "quillpost/contracts/identity.hpp"
#include "requests_in_flight.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::Fingerprint;
using contracts::ImportOutcome;
using contracts::ImportRequest;
using contracts::JsonValue;
using contracts::ProviderResult;
using contracts::RemoteRef;

namespace {

[[nodiscard]] contracts::ProviderError conflict() {
    return contracts::ProviderError(contracts::ProviderError::Conflict{});
}

[[nodiscard]] const std::uint64_t* json_unsigned(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    const contracts::JsonNumber* number = member != nullptr ? member->if_number() : nullptr;
    return number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
}

// The Email state of the account, from an Email/get of no ids.
[[nodiscard]] ProviderResult<std::string> read_email_state(const JmapConnection& connection,
                                                           std::string_view account_id,
                                                           const contracts::CancelToken& cancel) {
    JsonValue::Object arguments{{"ids", JsonValue(JsonValue::Array{})},
                                {"properties", JsonValue(JsonValue::Array{JsonValue(std::string("id"))})}};
    auto answer = jmap_api_call(connection, account_id, "Email/get", JsonValue(std::move(arguments)), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    return json_string_field(*answer, "state");
}

// The server's bytes of `email` have the caller's fingerprint.
[[nodiscard]] ProviderResult<bool> holds_bytes(const JmapConnection& connection, std::string_view account_id,
                                               const WireEmail& email, const Fingerprint& fingerprint,
                                               const contracts::CancelToken& cancel) {
    auto bytes = jmap_download_message(connection, account_id, email.blob_id, email.size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    return Fingerprint::of(*bytes) == fingerprint;
}

// The Message-ID of a message's header as one plain <left@right> (without its brackets), when it reads as exactly
// that; none otherwise (no such field, several ids, comments), when nothing is told from it.
[[nodiscard]] std::optional<std::string> plain_message_id(std::string_view mime) {
    std::size_t at = 0;
    while (at < mime.size()) {
        std::size_t end = mime.find('\n', at);
        if (end == std::string_view::npos) end = mime.size();
        std::string_view line = mime.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return std::nullopt;  // the end of the header
        constexpr std::string_view kName = "message-id:";
        const bool named = line.size() >= kName.size() &&
                           std::ranges::equal(line.substr(0, kName.size()), kName, [](char a, char b) {
                               return std::tolower(static_cast<unsigned char>(a)) == b;
                           });
        if (named) {
            std::string value(line.substr(kName.size()));
            // Continuation lines belong to the field.
            for (std::size_t next = end + 1; next < mime.size() && (mime[next] == ' ' || mime[next] == '\t');) {
                std::size_t stop = mime.find('\n', next);
                if (stop == std::string_view::npos) stop = mime.size();
                std::string_view more = mime.substr(next, stop - next);
                if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
                value += more;
                next = stop + 1;
            }
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            if (first == std::string::npos || value[first] != '<' || value[last] != '>') return std::nullopt;
            const std::string id = value.substr(first + 1, last - first - 1);
            if (id.empty() || id.find_first_of("<>()\" \t") != std::string::npos || id.find('@') == std::string::npos)
                return std::nullopt;
            return id;
        }
        at = end + 1;
    }
    return std::nullopt;
}

[[nodiscard]] bool same_id_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

ProviderResult<std::optional<RemoteRef>> jmap_find_by_fingerprint(contracts::LocalId local_account,
                                                                  const JmapConnection& connection,
                                                                  const RemoteRef& target, const ImportRequest& message,
                                                                  bool drafts, const contracts::CancelToken& cancel) {
    auto mailbox = resolve_remote_item(local_account, connection.session, target);
    if (!mailbox) return std::unexpected(mailbox.error());
    const std::uint64_t n = message.mime.size();
    // The same bytes carry the same Message-ID: an email of that size the server lists under other ids is not
    // downloaded (a search of a folder of many messages of one size downloaded each of them).
    const std::optional<std::string> wanted = plain_message_id(message.mime.view());
    std::uint64_t position = 0;
    std::uint64_t budget = 0;
    std::optional<std::string> pinned_state;
    while (true) {
        JsonValue::Object filter{{"inMailbox", JsonValue(std::string(mailbox->object_id))},
                                 {"minSize", JsonValue(n)},
                                 {"maxSize", JsonValue(n + 1)}};
        JsonValue::Object arguments{{"filter", JsonValue(std::move(filter))},
                                    {"position", JsonValue(position)},
                                    {"limit", JsonValue(kFingerprintPageSize)},
                                    {"calculateTotal", JsonValue(true)}};
        auto answer = jmap_api_call(connection, mailbox->account_id, "Email/query", JsonValue(std::move(arguments)),
                                    {}, cancel);
        if (!answer) return std::unexpected(answer.error());
        auto query_state = json_string_field(*answer, "queryState");
        if (!query_state) return std::unexpected(query_state.error());
        if (pinned_state && *pinned_state != *query_state) return std::unexpected(conflict());
        pinned_state = *query_state;
        auto ids = json_object_field(*answer, "ids");
        if (!ids) return std::unexpected(ids.error());
        const std::uint64_t* total = json_unsigned(*answer, "total");
        if (total == nullptr) return std::unexpected(protocol(texts::kQueryTotalMissing));
        if (*total > kMaxFingerprintCandidates) return std::unexpected(protocol(texts::kTooManyCandidates));
        auto emails = jmap_email_get_chunks(local_account, connection, mailbox->account_id, *ids, cancel);
        if (!emails) return std::unexpected(emails.error());
        for (const auto& email : *emails) {
            if (email.size != n) continue;
            RemoteRef found = jmap_remote_ref(local_account, mailbox->account_id, email.id);
            // A copy that already stands for another message, or one the user deleted, is not this import's.
            if (std::ranges::find(message.claimed, found.remote_id) != message.claimed.end()) continue;
            if (!drafts && flags_from_keywords(email).deleted) continue;
            if (wanted && email.message_id && !email.message_id->empty() &&
                std::ranges::none_of(*email.message_id, [&](const std::string& id) { return same_id_ignoring_case(id, *wanted); }))
                continue;
            budget = budget > std::numeric_limits<std::uint64_t>::max() - email.size
                         ? std::numeric_limits<std::uint64_t>::max()
                         : budget + email.size;
            if (budget > kFingerprintBudgetBytes) return std::unexpected(protocol(texts::kVerificationBudget));
            auto same = holds_bytes(connection, mailbox->account_id, email, message.fingerprint, cancel);
            if (!same) return std::unexpected(same.error());
            if (*same) return std::optional<RemoteRef>(std::move(found));
        }
        position += ids->size();
        if (position >= *total) return std::optional<RemoteRef>();
        if (ids->empty()) return std::unexpected(protocol(texts::kFingerprintNoProgress));
    }
}

ProviderResult<ImportOutcome> jmap_import_email(contracts::LocalId local_account, const JmapConnection& connection,
                                                const RemoteRef& target, const ImportRequest& message,
                                                const std::optional<std::string>& known_state, bool draft_mode,
                                                const contracts::CancelToken& cancel) {
    auto mailbox = resolve_remote_item(local_account, connection.session, target);
    if (!mailbox) return std::unexpected(mailbox.error());
    const std::string account(mailbox->account_id);
    const std::string mailbox_id(mailbox->object_id);
    const std::uint64_t limit = std::min(connection.session.max_size_upload, kMaxImportBytes);
    if (message.mime.size() > limit) return std::unexpected(too_large(limit));
    // Nothing reaches the server unless the bytes are the ones the caller vouched for.
    if (Fingerprint::of(message.mime.view()) != message.fingerprint) {
        return std::unexpected(protocol(texts::kImportFingerprintMismatch));
    }
    std::string state;
    if (known_state) {
        state = *known_state;
    } else {
        auto read = read_email_state(connection, account, cancel);
        if (!read) return std::unexpected(read.error());
        state = std::move(*read);
    }
    // Only a repeat can find its own earlier copy; a first attempt stores even beside an identical message.
    auto find_earlier = [&]() -> ProviderResult<std::optional<ImportOutcome>> {
        if (!message.may_exist && !draft_mode) return std::optional<ImportOutcome>();
        auto found = jmap_find_by_fingerprint(local_account, connection, target, message, draft_mode, cancel);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::optional<ImportOutcome>();
        if (draft_mode) {
            auto email = jmap_get_email(local_account, connection, **found, cancel);
            if (!email) return std::unexpected(email.error());
            if (!flags_from_keywords(*email).draft) return std::unexpected(conflict());
        }
        return std::optional<ImportOutcome>(contracts::ImportExisting{std::move(**found)});
    };
    auto earlier = find_earlier();
    if (!earlier) return std::unexpected(earlier.error());
    if (*earlier) return std::move(**earlier);
    auto blob = jmap_upload_message(connection, account, message.mime, cancel);
    if (!blob) return std::unexpected(blob.error());
    auto keywords = jmap_keywords_object(message.keywords, message.flags);
    if (!keywords) return std::unexpected(keywords.error());
    JsonValue::Object email{
        {"blobId", JsonValue(std::move(*blob))},
        {"keywords", std::move(*keywords)},
        {"mailboxIds", JsonValue(JsonValue::Object{{mailbox_id, JsonValue(true)}})},
        {"receivedAt", JsonValue(contracts::format_rfc3339(message.received_at))},
    };
    JsonValue::Object arguments{{"emails", JsonValue(JsonValue::Object{{"qp", JsonValue(std::move(email))}})},
                                {"ifInState", JsonValue(state)}};
    auto answer = jmap_api_call(connection, account, "Email/import", JsonValue(arguments), {}, cancel);
    if (!answer && answer.error() == protocol(texts::kServerRejectedOperation)) {
        // Some servers (Cyrus 3.6) refuse "ifInState" on an import as an invalid argument, and count an upload as
        // an Email change too. Without the guard, a state that moved since the search means searching again right
        // before an unguarded import; the window left open is one round trip.
        auto current = read_email_state(connection, account, cancel);
        if (!current) return std::unexpected(current.error());
        if (*current != state) {
            auto again = find_earlier();
            if (!again) return std::unexpected(again.error());
            if (*again) return std::move(**again);
        }
        arguments.erase("ifInState");
        answer = jmap_api_call(connection, account, "Email/import", JsonValue(std::move(arguments)), {}, cancel);
    }
    if (!answer) return std::unexpected(answer.error());

    const JsonValue* refused = answer->find("notCreated");
    const JsonValue* refusal = refused != nullptr ? refused->find("qp") : nullptr;
    if (refusal != nullptr) {
        const JsonValue* type = refusal->find("type");
        if (type == nullptr || type->if_string() == nullptr || *type->if_string() != "alreadyExists") {
            return std::unexpected(jmap_method_error(*refusal));
        }
        auto existing_id = json_string_field(*refusal, "existingId");
        if (!existing_id) return std::unexpected(existing_id.error());
        RemoteRef existing = jmap_remote_ref(local_account, account, *existing_id);
        auto read = jmap_get_email(local_account, connection, existing, cancel);
        if (!read) return std::unexpected(read.error());
        if (read->size != message.mime.size()) return std::unexpected(conflict());
        auto same = holds_bytes(connection, account, *read, message.fingerprint, cancel);
        if (!same) return std::unexpected(same.error());
        if (!*same || (draft_mode && !flags_from_keywords(*read).draft)) return std::unexpected(conflict());
        if (read->in_mailbox(mailbox_id)) return ImportOutcome(contracts::ImportExisting{std::move(existing)});
        const JsonValue::Object link{{"mailboxIds/" + json_pointer_escape(mailbox_id), JsonValue(true)}};
        auto linked = jmap_update_emails(local_account, connection, std::span(&existing, 1), link, cancel);
        if (!linked) return std::unexpected(linked.error());
        return ImportOutcome(contracts::ImportStored{std::move(existing)});
    }
    const JsonValue* created_list = answer->find("created");
    const JsonValue* created = created_list != nullptr ? created_list->find("qp") : nullptr;
    if (created == nullptr) return std::unexpected(protocol(texts::kImportNothingCreated));
    auto new_id = json_string_field(*created, "id");
    if (!new_id) return std::unexpected(new_id.error());
    RemoteRef stored = jmap_remote_ref(local_account, account, *new_id);
    auto read = jmap_get_email(local_account, connection, stored, cancel);
    if (!read) return std::unexpected(read.error());
    // An email the answer names outside the target, or one another message already stands for, is not this
    // import's copy: nothing is taken or destroyed on the answer's word (a retry finds the copy by its content).
    if (!read->in_mailbox(mailbox_id) ||
        std::ranges::find(message.claimed, stored.remote_id) != message.claimed.end())
        return std::unexpected(protocol(texts::kImportNothingCreated));
    auto same = holds_bytes(connection, account, *read, message.fingerprint, cancel);
    if (!same) return std::unexpected(same.error());
    if (!*same) {
        // The rewritten copy could never be found again by its fingerprint: left behind, every retry would add one.
        (void)jmap_destroy_emails(local_account, connection, std::span(&stored, 1), cancel);
        return std::unexpected(protocol(texts::kTargetChangedBytes));
    }
    return ImportOutcome(contracts::ImportStored{std::move(stored)});
}

namespace {

// Where the emails of a mailbox live: the account and the mailbox's own id.
struct ImportTarget {
    std::string account;
    std::string mailbox_id;
};

// The earlier copies of a batch's repeats, looked for together: the emails of the mailbox whose size is one of the
// repeats' (one query, read in one Email/get a chunk), matched to each repeat by size and Message-ID, and each
// candidate downloaded once (several at a time) to compare its bytes. A copy named in `taken`, one a message's
// `claimed` list names, or one marked deleted is not taken, and no copy is taken twice. None when the batch is too
// much for one look (too many candidates or bytes), to be looked for one message at a time.
[[nodiscard]] ProviderResult<std::optional<std::map<std::size_t, RemoteRef>>> find_earlier_copies(
    contracts::LocalId local_account, const JmapConnection& connection, const ImportTarget& target,
    std::span<const ImportRequest> messages, std::span<const std::size_t> which, const std::set<std::string>& taken,
    const contracts::CancelToken& cancel) {
    using Found = std::optional<std::map<std::size_t, RemoteRef>>;
    std::set<std::uint64_t> sizes;
    for (std::size_t i : which) sizes.insert(messages[i].mime.size());
    if (sizes.empty()) return Found(std::map<std::size_t, RemoteRef>());
    JsonValue::Object filter;
    if (sizes.size() == 1) {
        filter = {{"inMailbox", JsonValue(target.mailbox_id)},
                  {"minSize", JsonValue(*sizes.begin())},
                  {"maxSize", JsonValue(*sizes.begin() + 1)}};
    } else {
        JsonValue::Array any;
        for (std::uint64_t n : sizes)
            any.emplace_back(JsonValue::Object{{"minSize", JsonValue(n)}, {"maxSize", JsonValue(n + 1)}});
        filter = {{"operator", JsonValue(std::string("AND"))},
                  {"conditions", JsonValue(JsonValue::Array{
                                     JsonValue(JsonValue::Object{{"inMailbox", JsonValue(target.mailbox_id)}}),
                                     JsonValue(JsonValue::Object{{"operator", JsonValue(std::string("OR"))},
                                                                 {"conditions", JsonValue(std::move(any))}})})}};
    }
    std::vector<std::string> listed;
    std::optional<std::string> pinned_state;
    for (std::uint64_t position = 0;;) {
        JsonValue::Object arguments{{"filter", JsonValue(filter)},
                                    {"position", JsonValue(position)},
                                    {"limit", JsonValue(kBatchLookupPageSize)},
                                    {"calculateTotal", JsonValue(true)}};
        auto answer =
            jmap_api_call(connection, target.account, "Email/query", JsonValue(std::move(arguments)), {}, cancel);
        if (!answer) {
            // A server that takes no filter of several sizes is asked one message at a time.
            const auto kind = answer.error().kind();
            if (kind == contracts::ProviderErrorKind::Protocol || kind == contracts::ProviderErrorKind::Unsupported)
                return Found();
            return std::unexpected(answer.error());
        }
        auto query_state = json_string_field(*answer, "queryState");
        if (!query_state) return std::unexpected(query_state.error());
        if (pinned_state && *pinned_state != *query_state) return std::unexpected(conflict());
        pinned_state = *query_state;
        auto ids = json_object_field(*answer, "ids");
        if (!ids) return std::unexpected(ids.error());
        const std::uint64_t* total = json_unsigned(*answer, "total");
        if (total == nullptr) return std::unexpected(protocol(texts::kQueryTotalMissing));
        if (*total > kMaxBatchCandidates) return Found();
        listed.insert(listed.end(), ids->begin(), ids->end());
        position += ids->size();
        if (position >= *total) break;
        if (ids->empty()) return std::unexpected(protocol(texts::kFingerprintNoProgress));
    }
    auto emails = jmap_email_get_chunks(local_account, connection, target.account, listed, cancel);
    if (!emails) return std::unexpected(emails.error());

    // Each repeat's candidates, in the server's order; each candidate downloaded once whichever repeats it may be.
    std::vector<std::vector<std::size_t>> candidates(messages.size());
    std::map<std::string, std::size_t> download_of;
    std::vector<BlobDownload> downloads;
    std::uint64_t budget = 0;
    std::multimap<std::uint64_t, std::size_t> by_size;
    std::vector<std::string> remote_ids;
    for (std::size_t e = 0; e < emails->size(); ++e) {
        by_size.emplace((*emails)[e].size, e);
        remote_ids.push_back(jmap_remote_ref(local_account, target.account, (*emails)[e].id).remote_id);
    }
    for (std::size_t i : which) {
        const ImportRequest& message = messages[i];
        const std::optional<std::string> wanted = plain_message_id(message.mime.view());
        const auto [from, to] = by_size.equal_range(message.mime.size());
        for (auto each = from; each != to; ++each) {
            const WireEmail& email = (*emails)[each->second];
            if (!email.in_mailbox(target.mailbox_id)) continue;
            const std::string& remote_id = remote_ids[each->second];
            if (taken.contains(remote_id) || std::ranges::find(message.claimed, remote_id) != message.claimed.end())
                continue;
            if (flags_from_keywords(email).deleted) continue;
            if (wanted && email.message_id && !email.message_id->empty() &&
                std::ranges::none_of(*email.message_id, [&](const std::string& id) { return same_id_ignoring_case(id, *wanted); }))
                continue;
            auto [at, added] = download_of.emplace(email.id, downloads.size());
            if (added) {
                budget += email.size;
                if (budget > kFingerprintBudgetBytes || downloads.size() >= kMaxBatchCandidates) return Found();
                downloads.push_back(BlobDownload{downloads.size(), target.account, email.blob_id, email.size});
            }
            candidates[i].push_back(at->second);
        }
    }
    std::vector<std::optional<Fingerprint>> prints(downloads.size());
    std::optional<contracts::ProviderError> failed;
    auto read = jmap_download_blobs(
        connection, downloads, jmap_parallel_downloads(connection.session),
        [&](std::size_t at, ProviderResult<std::string> bytes) {
            if (bytes) {
                prints[at] = Fingerprint::of(*bytes);
            } else if (bytes.error().kind() != contracts::ProviderErrorKind::NotFound && !failed) {
                failed = std::move(bytes.error());  // a copy gone meanwhile is no candidate; anything else is a failure
            }
        },
        cancel);
    if (!read) return std::unexpected(read.error());
    if (failed) return std::unexpected(std::move(*failed));
    std::vector<std::string> email_ids(downloads.size());
    for (const auto& [id, at] : download_of) email_ids[at] = id;
    std::map<std::size_t, RemoteRef> found;
    std::set<std::size_t> used;
    for (std::size_t i : which) {
        for (std::size_t at : candidates[i]) {
            if (used.contains(at) || !prints[at] || *prints[at] != messages[i].fingerprint) continue;
            used.insert(at);
            found.emplace(i, jmap_remote_ref(local_account, target.account, email_ids[at]));
            break;
        }
    }
    return Found(std::move(found));
}

// A batch of two or more, imported and verified as jmap_import_emails tells. With `repeats`, the earlier copies of
// its repeats are looked for together after the uploads (which some servers count as changes of the Email state)
// and before the import; the rest is imported beside them. None when the look is too much for one batch.
[[nodiscard]] ProviderResult<std::optional<std::vector<ImportOutcome>>> import_batch(
    contracts::LocalId local_account, const JmapConnection& connection, const RemoteRef& target_ref,
    std::span<const ImportRequest> messages, bool repeats, const contracts::CancelToken& cancel) {
    using Outcomes = std::optional<std::vector<ImportOutcome>>;
    auto mailbox = resolve_remote_item(local_account, connection.session, target_ref);
    if (!mailbox) return std::unexpected(mailbox.error());
    const ImportTarget target{std::string(mailbox->account_id), std::string(mailbox->object_id)};
    const std::string& account = target.account;
    const std::string& mailbox_id = target.mailbox_id;
    const std::uint64_t limit = std::min(connection.session.max_size_upload, kMaxImportBytes);

    // What may be sent: the messages up to the first too large, or whose bytes are not the ones vouched for.
    std::size_t count = 0;
    std::optional<contracts::ProviderError> refusal;
    for (; count < messages.size(); ++count) {
        const ImportRequest& message = messages[count];
        if (message.mime.size() > limit) {
            refusal = too_large(limit);
            break;
        }
        if (Fingerprint::of(message.mime.view()) != message.fingerprint) {
            refusal = protocol(texts::kImportFingerprintMismatch);
            break;
        }
    }
    if (count == 0) return std::unexpected(std::move(*refusal));

    // The uploads, several in flight; the batch goes on to the first that failed.
    std::vector<std::optional<std::string>> blobs(count);
    std::vector<std::optional<contracts::ProviderError>> upload_failures(count);
    auto uploaded = jmap_run_in_flight(
        count, jmap_requests_in_flight(connection.session),
        [&](std::size_t i, const contracts::CancelToken& token) -> ProviderResult<void> {
            auto blob = jmap_upload_message(connection, account, messages[i].mime, token);
            if (!blob) return std::unexpected(blob.error());
            blobs[i] = std::move(*blob);
            return {};
        },
        [&](std::size_t i, ProviderResult<void> done) -> ProviderResult<void> {
            if (!done) upload_failures[i] = std::move(done.error());
            return {};
        },
        cancel);
    if (!uploaded) return std::unexpected(uploaded.error());
    std::size_t sent = 0;
    while (sent < count && blobs[sent]) ++sent;
    if (sent == 0) return std::unexpected(std::move(*upload_failures.front()));
    auto state = read_email_state(connection, account, cancel);
    if (!state) return std::unexpected(state.error());
    const std::string searched_state = *state;

    // The repeats' earlier copies, and what is left to import.
    std::map<std::size_t, RemoteRef> found;
    std::set<std::string> taken;
    std::vector<std::size_t> pending;
    const auto look = [&](std::span<const std::size_t> among) -> ProviderResult<bool> {
        std::vector<std::size_t> which;
        for (std::size_t i : among)
            if (messages[i].may_exist) which.push_back(i);
        auto copies = find_earlier_copies(local_account, connection, target, messages, which, taken, cancel);
        if (!copies) return std::unexpected(copies.error());
        if (!*copies) return false;
        for (auto& [i, copy] : **copies) {
            taken.insert(copy.remote_id);
            found.emplace(i, std::move(copy));
        }
        return true;
    };
    std::vector<std::size_t> all(sent);
    for (std::size_t i = 0; i < sent; ++i) all[i] = i;
    if (repeats) {
        auto looked = look(all);
        if (!looked) return std::unexpected(looked.error());
        if (!*looked) return Outcomes();
    }
    for (std::size_t i : all)
        if (!found.contains(i)) pending.push_back(i);

    // One Email/import a chunk the server takes in one call, each guarded by the state the one before left.
    std::map<std::size_t, std::string> created;
    const std::size_t chunk = std::max<std::uint64_t>(1, connection.session.max_objects_in_set);
    bool guarded = true;
    bool cut = false;
    for (std::size_t at = 0; at < pending.size() && !cut;) {
        const std::size_t end = std::min(pending.size(), at + chunk);
        JsonValue::Object emails;
        for (std::size_t k = at; k < end; ++k) {
            const std::size_t i = pending[k];
            auto keywords = jmap_keywords_object(messages[i].keywords, messages[i].flags);
            if (!keywords) return std::unexpected(keywords.error());
            emails.emplace("q" + std::to_string(i),
                           JsonValue(JsonValue::Object{
                               {"blobId", JsonValue(*blobs[i])},
                               {"keywords", std::move(*keywords)},
                               {"mailboxIds", JsonValue(JsonValue::Object{{mailbox_id, JsonValue(true)}})},
                               {"receivedAt", JsonValue(contracts::format_rfc3339(messages[i].received_at))}}));
        }
        JsonValue::Object arguments{{"emails", JsonValue(std::move(emails))}};
        if (guarded) arguments.emplace("ifInState", JsonValue(*state));
        auto answer = jmap_api_call(connection, account, "Email/import", JsonValue(arguments), {}, cancel);
        if (!answer && guarded && answer.error() == protocol(texts::kServerRejectedOperation)) {
            // Some servers (Cyrus 3.6) refuse "ifInState" on an import. First attempts cannot be among the emails
            // they would be imported beside; repeats are looked for once more when the state moved since their
            // look, so the window left open is one round trip.
            guarded = false;
            if (repeats) {
                auto current = read_email_state(connection, account, cancel);
                if (!current) return std::unexpected(current.error());
                if (*current != searched_state) {
                    const std::vector<std::size_t> rest(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
                    auto looked = look(rest);
                    if (!looked) return std::unexpected(looked.error());
                    if (!*looked) return Outcomes();
                    std::erase_if(pending, [&](std::size_t i) { return found.contains(i); });
                    continue;  // this chunk again, without what was found now
                }
            }
            arguments.erase("ifInState");
            answer = jmap_api_call(connection, account, "Email/import", JsonValue(std::move(arguments)), {}, cancel);
        }
        if (!answer) {
            if (created.empty() && !found.contains(0)) return std::unexpected(answer.error());
            break;
        }
        if (auto next = json_string_field(*answer, "newState"); next) {
            *state = std::move(*next);
        } else {
            guarded = false;
        }
        const JsonValue* made = answer->find("created");
        std::size_t made_here = 0;
        for (std::size_t k = at; k < end; ++k) {
            const std::size_t i = pending[k];
            const JsonValue* entry = made != nullptr ? made->find("q" + std::to_string(i)) : nullptr;
            auto id = entry != nullptr ? json_string_field(*entry, "id") : ProviderResult<std::string>();
            if (entry == nullptr || !id) {
                cut = true;
                break;
            }
            created.emplace(i, std::move(*id));
            ++made_here;
        }
        if (made_here == 0 && created.empty()) {
            // The first was refused (a copy that exists already, say): its own import tells what became of it,
            // after the copies found before it.
            const std::size_t first = pending[at];
            ImportRequest claiming = messages[first];
            for (const auto& [i, copy] : found) claiming.claimed.push_back(copy.remote_id);
            auto one = jmap_import_email(local_account, connection, target_ref, claiming, *state, false, cancel);
            std::vector<ImportOutcome> outcomes;
            for (std::size_t i = 0; i < first && found.contains(i); ++i)
                outcomes.push_back(ImportOutcome(contracts::ImportExisting{found.at(i)}));
            if (outcomes.size() != first) return Outcomes(std::move(outcomes));
            if (!one) {
                if (outcomes.empty()) return std::unexpected(std::move(one.error()));
                return Outcomes(std::move(outcomes));
            }
            outcomes.push_back(std::move(*one));
            return Outcomes(std::move(outcomes));
        }
        at = end;
    }

    // The check: each new email in the target, claimed by no other message, holding exactly the bytes sent.
    std::vector<std::string> created_ids;
    for (const auto& [i, id] : created) created_ids.push_back(id);
    auto emails = jmap_email_get_chunks(local_account, connection, account, created_ids, cancel);
    if (!emails) return std::unexpected(emails.error());
    std::map<std::string, const WireEmail*> by_id;
    for (const auto& email : *emails) by_id.emplace(email.id, &email);
    std::vector<BlobDownload> downloads;
    std::map<std::size_t, contracts::ProviderError> failures;
    for (const auto& [i, id] : created) {
        auto listed = by_id.find(id);
        const RemoteRef stored = jmap_remote_ref(local_account, account, id);
        if (listed == by_id.end() || !listed->second->in_mailbox(mailbox_id) || taken.contains(stored.remote_id) ||
            std::ranges::find(messages[i].claimed, stored.remote_id) != messages[i].claimed.end()) {
            failures.emplace(i, protocol(texts::kImportNothingCreated));
            continue;
        }
        downloads.push_back(BlobDownload{i, account, listed->second->blob_id, listed->second->size});
    }
    std::vector<RemoteRef> rewritten;
    auto read = jmap_download_blobs(
        connection, downloads, jmap_parallel_downloads(connection.session),
        [&](std::size_t i, ProviderResult<std::string> bytes) {
            if (!bytes) {
                failures.emplace(i, std::move(bytes.error()));
            } else if (Fingerprint::of(*bytes) != messages[i].fingerprint) {
                failures.emplace(i, protocol(texts::kTargetChangedBytes));
                rewritten.push_back(jmap_remote_ref(local_account, account, created.at(i)));
            }
        },
        cancel);
    // A rewritten copy could never be found again by its fingerprint: left behind, every retry would add one.
    if (!rewritten.empty()) (void)jmap_destroy_emails(local_account, connection, rewritten, cancel);
    if (!read) return std::unexpected(read.error());
    std::vector<ImportOutcome> outcomes;
    for (std::size_t i = 0; i < sent; ++i) {
        if (auto copy = found.find(i); copy != found.end()) {
            outcomes.push_back(ImportOutcome(contracts::ImportExisting{copy->second}));
            continue;
        }
        auto made = created.find(i);
        if (made == created.end()) break;
        if (auto failure = failures.find(i); failure != failures.end()) {
            if (outcomes.empty()) return std::unexpected(std::move(failure->second));
            break;
        }
        outcomes.push_back(ImportOutcome(contracts::ImportStored{jmap_remote_ref(local_account, account, made->second)}));
    }
    return Outcomes(std::move(outcomes));
}

}  // namespace

ProviderResult<std::vector<ImportOutcome>> jmap_import_emails(contracts::LocalId local_account,
                                                              const JmapConnection& connection, const RemoteRef& target,
                                                              std::span<const ImportRequest> messages,
                                                              const contracts::CancelToken& cancel) {
    const bool repeats = std::ranges::any_of(messages, [](const ImportRequest& m) { return m.may_exist; });
    if (messages.size() >= 2) {
        auto batch = import_batch(local_account, connection, target, messages, repeats, cancel);
        if (!batch) return std::unexpected(std::move(batch.error()));
        if (*batch) return std::move(**batch);
    }
    // One at a time: a batch of one, or repeats too many to look for together.
    std::vector<ImportOutcome> outcomes;
    for (const ImportRequest& message : messages) {
        // Never a copy this call answered for an earlier message.
        ImportRequest claiming = message;
        for (const ImportOutcome& outcome : outcomes) claiming.claimed.push_back(outcome.remote().remote_id);
        auto one = jmap_import_email(local_account, connection, target, claiming, std::nullopt, false, cancel);
        if (!one) {
            if (outcomes.empty()) return std::unexpected(std::move(one.error()));
            break;
        }
        outcomes.push_back(std::move(*one));
    }
    return outcomes;
}

namespace {

// In Drafts and marked as a draft.
[[nodiscard]] bool is_filed_draft(const WireEmail& email, std::string_view drafts_id) {
    return email.in_mailbox(drafts_id) && flags_from_keywords(email).draft;
}

[[nodiscard]] ProviderResult<RemoteRef> confirm_draft(contracts::LocalId local_account,
                                                      const JmapConnection& connection, RemoteRef draft,
                                                      std::string_view drafts_id,
                                                      const contracts::CancelToken& cancel) {
    auto email = jmap_get_email(local_account, connection, draft, cancel);
    if (!email) return std::unexpected(email.error());
    if (!is_filed_draft(*email, drafts_id)) return std::unexpected(conflict());
    return draft;
}

}  // namespace

ProviderResult<RemoteRef> jmap_save_draft(contracts::LocalId local_account, const JmapConnection& connection,
                                          const RemoteRef& drafts, const contracts::MessageBytes& message,
                                          const std::optional<RemoteRef>& previous,
                                          const contracts::CancelToken& cancel) {
    auto folder = resolve_remote_item(local_account, connection.session, drafts);
    if (!folder) return std::unexpected(folder.error());
    const std::string drafts_id(folder->object_id);
    if (previous) {
        auto old = resolve_remote_item(local_account, connection.session, *previous);
        if (!old) return std::unexpected(old.error());
        if (old->account_id != folder->account_id) return std::unexpected(permission_denied());
    }
    ImportRequest request;
    request.mime = message;
    request.fingerprint = Fingerprint::of(message.view());
    request.received_at = connection.http->now();
    request.flags.draft = true;
    request.may_exist = true;

    std::optional<std::string> known_state;
    if (previous) {
        auto old = jmap_get_email_with_state(local_account, connection, *previous, cancel);
        if (!old) return std::unexpected(old.error());
        if (old->email && old->email->in_mailbox(drafts_id)) {
            if (!flags_from_keywords(*old->email).draft) return std::unexpected(conflict());
            known_state = old->state;
        } else {
            // The copy this draft replaces is gone (another client deleted or moved it). An earlier attempt may
            // have stored this content already; otherwise it is stored afresh, for a local draft that can never
            // reach the server again would block every later change of it.
            auto found = jmap_find_by_fingerprint(local_account, connection, drafts, request, true, cancel);
            if (!found) return std::unexpected(found.error());
            if (*found) return confirm_draft(local_account, connection, std::move(**found), drafts_id, cancel);
        }
    }
    auto imported = jmap_import_email(local_account, connection, drafts, request, known_state, true, cancel);
    if (!imported) return std::unexpected(imported.error());
    auto stored = confirm_draft(local_account, connection, imported->remote(), drafts_id, cancel);
    if (!stored) return stored;
    if (!previous || previous->remote_id == stored->remote_id) return stored;

    auto old = jmap_get_email_with_state(local_account, connection, *previous, cancel);
    if (!old) return std::unexpected(old.error());
    if (!old->email || !old->email->in_mailbox(drafts_id)) return stored;
    if (!flags_from_keywords(*old->email).draft) return std::unexpected(conflict());
    const std::string old_id = old->email->id;
    const auto filed = std::ranges::count_if(old->email->mailbox_ids, [](const auto& m) { return m.second; });
    JsonValue::Object arguments{{"ifInState", JsonValue(old->state)}};
    const bool destroy = filed < 2;
    if (destroy) {
        arguments.emplace("destroy", JsonValue(JsonValue::Array{JsonValue(old_id)}));
    } else {
        // Filed elsewhere too: it only leaves Drafts, and the other folders keep their message.
        JsonValue::Object patch{{"mailboxIds/" + json_pointer_escape(drafts_id), JsonValue(nullptr)}};
        arguments.emplace("update", JsonValue(JsonValue::Object{{old_id, JsonValue(std::move(patch))}}));
    }
    auto answer =
        jmap_api_call(connection, folder->account_id, "Email/set", JsonValue(std::move(arguments)), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    auto retired = destroy ? check_set_answer(*answer, "destroyed", "notDestroyed", old_id, false)
                           : check_set_answer(*answer, "updated", "notUpdated", old_id, false);
    if (!retired) return std::unexpected(retired.error());
    return stored;
}

bool valid_send_envelope(const contracts::SmtpEnvelope& envelope) {
    auto usable = [](std::string_view address) {
        if (address.empty() || address.find('@') == std::string_view::npos || holds_control(address)) return false;
        // The first and the last character, each whole in UTF-8, are no white space of any script.
        std::size_t first = 1;
        while (first < address.size() && (static_cast<unsigned char>(address[first]) & 0xC0) == 0x80) ++first;
        std::size_t last = address.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(address[last]) & 0xC0) == 0x80) --last;
        return !only_white_space(address.substr(0, first)) && !only_white_space(address.substr(last));
    };
    if (!usable(envelope.from) || envelope.to.empty() || envelope.to.size() > 1000) return false;
    return std::ranges::all_of(envelope.to, usable);
}

}  // namespace quillpost::jmap
