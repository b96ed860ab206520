/*
 * Fetches Email objects by id and reshapes them into the shared mail records. The chunked readers
 * share one template that checks the ids, splits them into Email/get requests, verifies each
 * answer against what was asked and joins the answers in request order; they differ in record
 * type, property list, chunk size and concurrency. The single-email readers first resolve a stored
 * reference to an account and object id, and the variant with state builds its own request because
 * it needs the "state" member of the raw answer. The conversions at the end work on an email
 * already read and send nothing.
 */
#include "mail_reads.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "errors.hpp"
#include "identifiers.hpp"
#include "quillpost/jmap/session.hpp"
#include "requests_in_flight.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

namespace {

// The keywords that have a field of their own in Flags. custom_keywords leaves these out, so a
// keyword added to flags_from_keywords must be added here too, or it would be reported both as a
// flag and as a custom keyword.
constexpr std::array<std::string_view, 7> kFlagKeywords{"$seen",  "$flagged",    "$answered", "$forwarded",
                                                        "$draft", "$qp_deleted", "$junk"};
// Not among the flag keywords, so an email carrying it gets High importance and also lists it
// among its custom keywords.
constexpr std::string_view kImportanceHigh = "$qp_importance_high";

// Builds the arguments for the ids in the half-open range from `begin` to `end`, so a chunk needs
// no id vector of its own. The caller keeps `end` within the vector, as the loop does not check
// it.
JsonValue email_get_arguments(const std::vector<std::string>& ids, std::size_t begin, std::size_t end,
                              std::span<const std::string_view> names = kEmailProperties) {
    JsonValue::Array id_list;
    id_list.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) id_list.emplace_back(ids[i]);
    JsonValue::Array properties;
    properties.reserve(names.size());
    for (auto name : names) properties.emplace_back(name);
    return JsonValue(
        JsonValue::Object{{"ids", JsonValue(std::move(id_list))}, {"properties", JsonValue(std::move(properties))}});
}

// The records of `ids` with these properties, in requests of at most `chunk` ids with up to `in_flight` of them at
// once, in the order of the ids' requests.
template <class Record>
[[nodiscard]] ProviderResult<std::vector<Record>> email_get_chunks(
    contracts::LocalId local_account, const JmapConnection& connection, std::string_view account_id,
    const std::vector<std::string>& ids, std::size_t chunk, std::size_t in_flight,
    std::span<const std::string_view> properties, WireReader<Record> reader, const contracts::CancelToken& cancel) {
    std::vector<Record> result;
    // With no ids there is nothing to ask, and no request is sent.
    if (ids.empty()) return result;
    // The whole list is checked before any request goes out, so one malformed id fails the call
    // without some chunks having been fetched already.
    for (const auto& id : ids) {
        auto checked = check_remote_item_id(local_account, jmap_remote_ref(local_account, account_id, id));
        if (!checked) return std::unexpected(checked.error());
    }
    // Keeps the division below defined even for a chunk size of zero.
    chunk = std::max<std::size_t>(chunk, 1);
    // Rounds up so that a partial last chunk gets its request: 450 ids in chunks of 200 give (450
    // + 199) / 200 = 3 requests, covering 0 to 199, 200 to 399 and 400 to 449.
    const std::size_t requests = (ids.size() + chunk - 1) / chunk;
    // Each request fills only its own slot.
    std::vector<std::vector<Record>> answers(requests);
    // Runs for one request, possibly while others are under way. It reads the shared id list and
    // writes only answers[request], which already exists, so the outer vector never grows while
    // requests run.
    auto get = [&](std::size_t request, const contracts::CancelToken& token) -> ProviderResult<void> {
        const std::size_t begin = request * chunk;
        const std::size_t end = std::min(ids.size(), begin + chunk);
        auto answer = jmap_api_call(connection, account_id, "Email/get",
                                    email_get_arguments(ids, begin, end, properties), {}, token);
        if (!answer) return std::unexpected(answer.error());
        auto records = read_record_list<Record>(*answer, reader);
        if (!records) return std::unexpected(records.error());
        // Both sets hold views into strings owned by `ids` and `records`, not copies. An id
        // repeated within one chunk collapses here, and its record may come back once; the check
        // is per request, so an id repeated across two chunks can yield a record from each.
        std::set<std::string_view> requested(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                             ids.begin() + static_cast<std::ptrdiff_t>(end));
        std::set<std::string_view> seen;
        for (const auto& record : *records) {
            // A missing id is accepted, since the email may be gone, but a record nobody asked for
            // or a second one with the same id fails the request. Callers may therefore rely on
            // each record matching an id they passed.
            if (!requested.contains(record.id) || !seen.insert(record.id).second) {
                return std::unexpected(protocol(texts::kUnexpectedEmailRecords));
            }
        }
        answers[request] = std::move(*records);
        return {};
    };
    // Hands each answer back unchanged, so a failed request stays a failure; the records
    // themselves travel through `answers`.
    auto settle = [](std::size_t, ProviderResult<void> answer) { return answer; };
    auto all = jmap_run_in_flight(requests, in_flight, get, settle, cancel);
    if (!all) return std::unexpected(all.error());
    // The slots are joined by request number, not by the order in which answers arrived. Within
    // one slot the server's order stays, which need not be the order of the ids.
    result.reserve(ids.size());
    for (auto& records : answers) std::ranges::move(records, std::back_inserter(result));
    return result;
}

// Treats a limit of zero as one, so every request can carry at least one id.
std::size_t max_objects_in_get(const JmapConnection& connection) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, connection.session.max_objects_in_get));
}

}  // namespace

ProviderResult<std::vector<WireEmail>> jmap_email_get_chunks(contracts::LocalId local_account,
                                                             const JmapConnection& connection,
                                                             std::string_view account_id,
                                                             const std::vector<std::string>& ids,
                                                             const contracts::CancelToken& cancel) {
    // A listing's and a summary fetch's requests go one after the other, each checked before the next.
    return email_get_chunks<WireEmail>(local_account, connection, account_id, ids, max_objects_in_get(connection), 1,
                                       kEmailProperties, read_wire_email, cancel);
}

ProviderResult<std::vector<WireEmailBlob>> jmap_email_blob_chunks(contracts::LocalId local_account,
                                                                  const JmapConnection& connection,
                                                                  std::string_view account_id,
                                                                  const std::vector<std::string>& ids,
                                                                  const contracts::CancelToken& cancel) {
    // Cut so that every request in flight has a share, as the server spends its time on each email of a request.
    const std::size_t in_flight = jmap_requests_in_flight(connection.session);
    // Rounded up as well: 10 ids with 4 requests in flight give a share of (10 + 3) / 4 = 3, so
    // the requests carry 3, 3, 3 and 1 ids. The server's object limit still caps the share, and
    // then there are more requests than can run at once.
    const std::size_t share = (ids.size() + in_flight - 1) / in_flight;
    return email_get_chunks<WireEmailBlob>(local_account, connection, account_id, ids,
                                           std::min(share, max_objects_in_get(connection)), in_flight,
                                           kEmailBlobProperties, read_wire_email_blob, cancel);
}

ProviderResult<std::vector<WireEmailPlacement>> jmap_email_placement_chunks(contracts::LocalId local_account,
                                                                            const JmapConnection& connection,
                                                                            std::string_view account_id,
                                                                            const std::vector<std::string>& ids,
                                                                            const contracts::CancelToken& cancel) {
    // One request in flight, each as large as the server allows.
    return email_get_chunks<WireEmailPlacement>(local_account, connection, account_id, ids,
                                                max_objects_in_get(connection), 1, kEmailPlacementProperties,
                                                read_wire_email_placement, cancel);
}

namespace {

// A keyword present with the value false counts as not set, just like an absent one.
bool keyword(const WireEmail& email, std::string_view name) {
    auto found = email.keywords.find(name);
    return found != email.keywords.end() && found->second;
}

// Moves the list out of the email and leaves the optional holding an emptied vector, so each list
// can be taken only once. An absent list becomes an empty one.
std::vector<contracts::Address> addresses(std::optional<std::vector<contracts::Address>>& list) {
    return list ? std::move(*list) : std::vector<contracts::Address>{};
}

}  // namespace

ProviderResult<WireEmail> jmap_get_email(contracts::LocalId local_account, const JmapConnection& connection,
                                         const contracts::RemoteRef& message, const contracts::CancelToken& cancel) {
    // Turns the stored reference into the account and object id that the request needs; a
    // reference that does not resolve in this session ends the call here.
    auto name = resolve_remote_item(local_account, connection.session, message);
    if (!name) return std::unexpected(name.error());
    auto emails =
        jmap_email_get_chunks(local_account, connection, name->account_id, {std::string(name->object_id)}, cancel);
    if (!emails) return std::unexpected(emails.error());
    // The chunk reader leaves out ids the server does not have, so an empty result means the email
    // is gone. More than one record cannot get this far, as the reader refuses duplicates.
    if (emails->empty()) return std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{}));
    return std::move(emails->front());
}

// Unlike jmap_get_email, a missing email is a success with an empty `email`, because the state is
// still worth having.
ProviderResult<EmailWithState> jmap_get_email_with_state(contracts::LocalId local_account,
                                                         const JmapConnection& connection,
                                                         const contracts::RemoteRef& message,
                                                         const contracts::CancelToken& cancel) {
    auto name = resolve_remote_item(local_account, connection.session, message);
    if (!name) return std::unexpected(name.error());
    const std::vector<std::string> ids{std::string(name->object_id)};
    auto answer = jmap_api_call(connection, name->account_id, "Email/get", email_get_arguments(ids, 0, 1), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    auto records = read_record_list<WireEmail>(*answer, read_wire_email);
    if (!records) return std::unexpected(records.error());
    // No record at all passes; two records, or one under another id, would tie the state to the
    // wrong email.
    if (records->size() > 1 || (records->size() == 1 && records->front().id != ids.front())) {
        return std::unexpected(protocol(texts::kUnexpectedReplacement));
    }
    // Taken from the same answer as the record, so the two belong together. A separate request for
    // the state could see a change made in between and let a later guarded update overwrite it.
    const JsonValue* state = answer->find("state");
    if (state == nullptr || state->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    EmailWithState result;
    if (!records->empty()) result.email = std::move(records->front());
    result.state = *state->if_string();
    return result;
}

contracts::Flags flags_from_keywords(const WireEmail& email) {
    contracts::Flags flags;
    flags.seen = keyword(email, "$seen");
    flags.flagged = keyword(email, "$flagged");
    flags.answered = keyword(email, "$answered");
    flags.forwarded = keyword(email, "$forwarded");
    flags.draft = keyword(email, "$draft");
    flags.deleted = keyword(email, "$qp_deleted");
    flags.junk = keyword(email, "$junk");
    return flags;
}

std::vector<std::string> custom_keywords(const WireEmail& email) {
    std::vector<std::string> out;
    for (const auto& [name, set] : email.keywords) {
        // Skips keywords set to false as well as the flag keywords. The order is that of the
        // keyword map.
        if (set && std::ranges::find(kFlagKeywords, name) == kFlagKeywords.end()) out.push_back(name);
    }
    return out;
}

contracts::MessageSummary jmap_message_summary(const WireEmail& email, const contracts::RemoteRef& folder,
                                               std::string_view account_id) {
    // The explicit copy is a temporary, which selects the rvalue overload below; passing `email`
    // itself would call this function again without end. The caller's email stays intact.
    return jmap_message_summary(WireEmail(email), folder, account_id);
}

// Takes strings and lists out of `email`, which is not to be read as a complete record afterwards.
// The keyword map is never moved from, so the flags, custom keywords and importance can be derived
// after the moves.
contracts::MessageSummary jmap_message_summary(WireEmail&& email, const contracts::RemoteRef& folder,
                                               std::string_view account_id) {
    contracts::MessageSummary summary;
    summary.remote = contracts::RemoteRef{folder.account_id, qualified_jmap_id(account_id, email.id), std::nullopt};
    summary.folder = folder;
    summary.thread_id = qualified_jmap_id(account_id, email.thread_id);
    // Only the first Message-ID is kept; with an absent or empty list the summary has none.
    if (email.message_id && !email.message_id->empty()) summary.message_id = std::move(email.message_id->front());
    summary.size = email.size;
    summary.received_at = email.received_at;
    summary.sent_at = email.sent_at;
    summary.from = addresses(email.from);
    summary.to = addresses(email.to);
    summary.cc = addresses(email.cc);
    summary.bcc = addresses(email.bcc);
    summary.reply_to = addresses(email.reply_to);
    summary.subject = email.subject ? std::move(*email.subject) : std::string();
    summary.snippet = std::move(email.preview);
    summary.flags = flags_from_keywords(email);
    summary.keywords = custom_keywords(email);
    summary.importance = keyword(email, kImportanceHigh) ? contracts::Importance::High : contracts::Importance::Normal;
    // Copied from the server's own marker, not derived from the list below, so it can be true
    // while `attachments` is empty.
    summary.has_attachments = email.has_attachment;
    if (email.attachments) {
        summary.attachments.reserve(email.attachments->size());
        for (auto& part : *email.attachments) {
            // A part without an id is left out of the list, since the id is what names it in the
            // metadata.
            if (!part.part_id) continue;
            contracts::AttachmentMeta meta;
            meta.part_id = std::move(*part.part_id);
            meta.filename = std::move(part.name);
            meta.mime_type = std::move(part.type);
            meta.size = part.size;
            meta.content_id = std::move(part.cid);
            summary.attachments.push_back(std::move(meta));
        }
    }
    return summary;
}

}  // namespace quillpost::jmap
