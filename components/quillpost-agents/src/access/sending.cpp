/*
 * Stands between an agent's grant and the mail store: it loads folders and messages only as far as
 * the grant reaches, checks drafts, and sends them or files them for approval. agent_mail_send
 * opens and checks a draft, then either passes it to submit_agent_send or saves an approval
 * record. Two databases are involved: the mail store, reached through the core's storage steps,
 * and the journal connection handed in by the caller, which holds the submissions. A submission is
 * entered in the journal before the core is asked to send, and the status calls later read both.
 */
#include "access/sending.hpp"

#include <algorithm>
#include <cstdio>

#include "quillpost/agents/approvals.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::Draft;
using contracts::JsonValue;
using contracts::LocalId;
namespace rt = contracts::runtime;

std::unexpected<CoreError> fail(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

JsonValue addresses_json(const std::vector<contracts::Address>& addresses) {
    JsonValue::Array out;
    out.reserve(addresses.size());
    for (const auto& address : addresses) {
        out.emplace_back(JsonValue::Object{{"email", JsonValue(address.email)},
                                           {"name", address.name ? JsonValue(*address.name) : JsonValue(nullptr)}});
    }
    return out;
}

// Gives name, type and size only; the source message of an attachment is not part of the summary.
JsonValue attachment_summary(const std::vector<contracts::DraftAttachment>& attachments) {
    JsonValue::Array out;
    out.reserve(attachments.size());
    for (const auto& attachment : attachments) {
        out.emplace_back(
            JsonValue::Object{{"filename", attachment.filename ? JsonValue(*attachment.filename) : JsonValue(nullptr)},
                              {"mime_type", JsonValue(attachment.mime_type)},
                              {"size", JsonValue(attachment.size)}});
    }
    return out;
}

// A recipient matches an allowlist entry when the local parts are equal byte for byte and the domains equal but
// for ASCII letter case: the local part may be case-sensitive at the receiving server, the domain never is.
bool recipient_allowed(std::string_view email, const std::vector<std::string>& allowed) {
    // An address that cannot be split is not allowed, whatever the list holds. An entry for Ann at
    // Mail.Test accepts Ann at mail.test but not ann at mail.test, since only the domain ignores
    // case.
    const auto parts = split_email_address(email);
    if (!parts) return false;
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
        const auto entry_parts = split_email_address(entry);
        if (!entry_parts || entry_parts->first != parts->first) return false;
        const std::string_view a = entry_parts->second;
        const std::string_view b = parts->second;
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        // The length test has to come first, because this form of std::equal reads as many
        // characters from the second range as the first one has.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
    });
}

// One recipient off the list is enough, be it in to, cc or bcc. An empty list puts every recipient
// outside, while a draft without recipients gives false, so the caller has to test for that case
// itself.
bool recipient_outside_allowlist(const Draft& draft, const std::vector<std::string>& allowed) {
    for (const auto* list : {&draft.to, &draft.cc, &draft.bcc}) {
        for (const auto& address : *list) {
            if (!recipient_allowed(address.email, allowed)) return true;
        }
    }
    return false;
}

// The day is the key under which sends are counted, so its text must have the same form when a row
// is written and when rows are counted. A four-digit year makes ten characters, which fit the
// buffer with their terminator.
std::string utc_day(std::chrono::system_clock::time_point now) {
    const auto civil =
        contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(now)).civil();
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(civil.year), static_cast<unsigned>(civil.month),
                  static_cast<unsigned>(civil.day));
    return day;
}

}  // namespace

// The folder is read first because its account is known only from its record. A folder that cannot
// be read therefore yields the storage error, and the refusal is kept for one that exists but lies
// outside the grant.
rt::Awaitable<std::expected<contracts::Folder, CoreError>> load_agent_folder(core::Core core, Grant grant,
                                                                             LocalId folder_id) {
    auto work = [folder_id](store::Store& store) -> std::expected<contracts::Folder, CoreError> {
        auto read = store::get_folder_record(store, folder_id);
        if (!read) return std::unexpected(core::storage_error_to_core(read.error()));
        return std::move(*read);
    };
    auto folder = co_await core.run_storage(std::move(work));
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (!grant_covers_account(grant, folder->account_id) || !grant_covers_folder(grant, folder_id)) {
        co_return std::unexpected(agent_forbidden_error());
    }
    co_return std::move(*folder);
}

namespace {

// The message's row and folder when the grant reaches both, on a connection the caller holds.
[[nodiscard]] std::expected<AgentMessage, CoreError> agent_message_on(sqlite3& db, const Grant& grant,
                                                                     LocalId message_id) {
    auto row = store::get_message_row_on(db, message_id);
    if (!row) return std::unexpected(core::storage_error_to_core(row.error()));
    auto folder = store::get_folder_record_on(db, row->folder_id);
    if (!folder) return std::unexpected(core::storage_error_to_core(folder.error()));
    // The message row carries an account of its own beside the folder's, so both are tested; a
    // grant that reaches only one of them is refused.
    if (!grant_covers_account(grant, folder->account_id) || !grant_covers_folder(grant, row->folder_id) ||
        !grant_covers_account(grant, row->account_id)) {
        return std::unexpected(agent_forbidden_error());
    }
    return AgentMessage{std::move(*row), std::move(*folder)};
}

}  // namespace

// The callback can report only a StoreError, so the real result leaves through found: a refusal by
// the grant is stored there while the callback returns success. The dereference at the end relies
// on found being filled whenever the callback succeeds, which a new early return would have to
// keep.
std::expected<AgentMessage, CoreError> read_agent_message_in_folder(store::Store& store, const Grant& grant,
                                                                   LocalId message_id) {
    std::optional<std::expected<AgentMessage, CoreError>> found;
    auto read = store::read_with(store, [&](sqlite3& db) -> std::expected<void, store::StoreError> {
        found.emplace(agent_message_on(db, grant, message_id));
        return {};
    });
    if (!read) return std::unexpected(core::storage_error_to_core(read.error()));
    return std::move(*found);
}

// Tests the grant before it reads the full record, so a message out of reach costs no further
// read. Check and record share one snapshot callback, and each of its three exits fills found.
std::expected<AgentMessageRecord, CoreError> read_agent_message_record(store::Store& store, const Grant& grant,
                                                                      LocalId message_id) {
    std::optional<std::expected<AgentMessageRecord, CoreError>> found;
    auto read = store::read_snapshot_with(store, [&](sqlite3& db) -> std::expected<void, store::StoreError> {
        auto message = agent_message_on(db, grant, message_id);
        if (!message) {
            found.emplace(std::unexpected(std::move(message.error())));
            return {};
        }
        auto record = store::get_message_record_on(db, message_id);
        if (!record) {
            found.emplace(std::unexpected(core::storage_error_to_core(record.error())));
            return {};
        }
        found.emplace(AgentMessageRecord{std::move(*record), std::move(message->folder)});
        return {};
    });
    if (!read) return std::unexpected(core::storage_error_to_core(read.error()));
    return std::move(*found);
}

std::expected<contracts::MessageRow, CoreError> read_agent_message(store::Store& store, const Grant& grant,
                                                                  LocalId message_id) {
    auto found = read_agent_message_in_folder(store, grant, message_id);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::move(found->row);
}

rt::Awaitable<std::expected<contracts::MessageRow, CoreError>> load_agent_message(core::Core core, Grant grant,
                                                                                  LocalId message_id) {
    auto reading = core.run_storage([grant = std::move(grant), message_id](store::Store& store) {
        return read_agent_message(store, grant, message_id);
    });
    co_return co_await std::move(reading);
}

// Passes a draft only if its account, its stored message when it has an id, the account's Drafts
// folder and the source message of each attachment are within the grant. It changes nothing. An
// automatic send runs it twice, once in agent_mail_send and once in submit_agent_send.
rt::Awaitable<std::expected<void, CoreError>> authorize_agent_draft(core::Core core, Grant grant, Draft draft) {
    if (!grant_covers_account(grant, draft.account_id)) co_return std::unexpected(agent_forbidden_error());
    if (draft.id) {
        auto loading = load_agent_message(core, grant, *draft.id);
        auto row = co_await std::move(loading);
        if (!row) co_return std::unexpected(std::move(row.error()));
        // A draft names its account and its id separately. Without this test, a grant over two
        // accounts would accept the id of a message in one together with the name of the other.
        if (row->account_id != draft.account_id) co_return std::unexpected(agent_forbidden_error());
    }
    // The folder list is in the store's order: the account's own folders before shared ones, the Drafts role
    // right after the inbox, so the first Drafts folder is the account's own.
    auto listing = core::list_folders(core, draft.account_id);
    auto folders = co_await std::move(listing);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    const auto drafts = std::find_if(folders->begin(), folders->end(), [](const contracts::Folder& folder) {
        return folder.role == contracts::FolderRole::Drafts;
    });
    if (drafts == folders->end()) co_return fail(texts::kSynchronizeDraftsFolder);
    auto checking = load_agent_folder(core, grant, drafts->id);
    if (auto folder = co_await std::move(checking); !folder) co_return std::unexpected(std::move(folder.error()));
    for (const auto& attachment : draft.attachments) {
        // The permission matters only once there is an attachment. Each source is then loaded
        // under the grant, so an agent cannot attach something from a message it could not read.
        if (!grant.permissions.attachments) co_return std::unexpected(agent_forbidden_error());
        auto source_loading = load_agent_message(core, grant, attachment.source_id);
        auto source = co_await std::move(source_loading);
        if (!source) co_return std::unexpected(std::move(source.error()));
    }
    co_return std::expected<void, CoreError>();
}

// Covers the whole encoded grant, so a change in any encoded part gives another hash, and
// submissions entered under the former grant no longer match in agent_submission_exists.
std::string agent_policy_hash(const Grant& grant) {
    return sha256_hex(encode_grant(grant));
}

// Hashes the draft together with the send time, so the same draft put off to another hour gets
// another hash; without a send time the second place holds null.
std::expected<std::string, CoreError> draft_snapshot_hash(const Draft& draft,
                                                          const std::optional<contracts::DateTime>& send_at) {
    JsonValue snapshot(JsonValue::Array{draft_to_json(draft),
                                        send_at ? JsonValue(contracts::format_rfc3339(*send_at)) : JsonValue(nullptr)});
    return sha256_hex(contracts::json::write_json(snapshot));
}

// Enters one submission in the journal, or accepts that it is there already. Grant and request id
// form the key: a repeated request commits without a new row and without meeting the daily limit,
// so a retry after a lost answer is not counted twice.
std::expected<void, CoreError> record_agent_submission(sqlite3& db, const Grant& grant, std::string_view request_id,
                                                       LocalId draft_id, std::chrono::system_clock::time_point now) {
    const std::string day = utc_day(now);
    // The write lock from the start: the busy timeout then waits for another program's writer or checkpoint, where
    // a deferred transaction that read first would be refused at its insert at once.
    if (!store::execute_batch(db, "BEGIN IMMEDIATE")) return std::unexpected(journal_error_of(db));
    std::optional<CoreError> failed;
    // The error is fetched before ROLLBACK, since that statement would replace what SQLite reports
    // for the connection. SQLite ends the transaction by itself after some errors, so ROLLBACK is
    // sent only while one is open. The helper sets failed each time, which is why the callers can
    // dereference it.
    const auto rollback = [&db, &failed] {
        failed = journal_error_of(db);
        if (!store::in_autocommit(db)) (void)store::execute_batch(db, "ROLLBACK");
    };
    auto known = store::query_value<std::int64_t>(
        db, "SELECT EXISTS(SELECT 1 FROM submissions WHERE grant_id=?1 AND request_id=?2)", {grant.id, request_id});
    if (!known) {
        rollback();
        return std::unexpected(*failed);
    }
    if (*known == 0) {
        // Counted under the write lock, so no other connection can add a row between this count
        // and the insert below.
        auto count = store::query_value<std::int64_t>(
            db, "SELECT count(*) FROM submissions WHERE grant_id=?1 AND day=?2", {grant.id, day});
        if (!count) {
            rollback();
            return std::unexpected(*failed);
        }
        // With a limit of 5, four rows let a fifth in and five rows refuse it; a limit of 0
        // refuses each new request. There is no database error to fetch here, so the transaction
        // is ended without the helper.
        if (*count >= static_cast<std::int64_t>(grant.send_policy.daily_limit)) {
            (void)store::execute_batch(db, "ROLLBACK");
            return fail(texts::kDailySendLimit);
        }
        // The values go in by the table's column order, with no names to match them, so the schema
        // and this list have to change together.
        if (!store::run_statement(db, "INSERT INTO submissions VALUES(?1,?2,?3,?4,?5)",
                                  {grant.id, request_id, day, draft_id.to_string(), agent_policy_hash(grant)})) {
            rollback();
            return std::unexpected(*failed);
        }
    }
    // A COMMIT that fails, as it can while the database is busy, may leave the transaction open;
    // the helper then closes it, so that the connection can begin the next one.
    if (!store::execute_batch(db, "COMMIT") || !store::in_autocommit(db)) {
        rollback();
        return std::unexpected(*failed);
    }
    return {};
}

std::expected<bool, CoreError> agent_submission_exists(sqlite3& db, const Grant& grant, LocalId draft_id) {
    auto exists = store::query_value<std::int64_t>(
        db, "SELECT EXISTS(SELECT 1 FROM submissions WHERE grant_id=?1 AND draft_id=?2 AND policy_hash=?3)",
        {grant.id, draft_id.to_string(), agent_policy_hash(grant)});
    if (!exists) return std::unexpected(journal_unavailable_error());
    return *exists != 0;
}

// Without a queue entry, the message itself has to be within the grant before not_queued is
// answered. With an entry, its account is what is tested here; agent_mail_send_status tests the
// message beforehand unless the journal knows the draft.
rt::Awaitable<std::expected<JsonValue, CoreError>> agent_send_status(core::Core core, Grant grant, LocalId draft_id) {
    auto work = [draft_id](store::Store& store) -> std::expected<std::optional<store::QueuedSubmission>, CoreError> {
        auto read = store::get_queued_submission(store, draft_id);
        if (!read) return std::unexpected(core::storage_error_to_core(read.error()));
        return std::move(*read);
    };
    auto queued = co_await core.run_storage(std::move(work));
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    if (!*queued) {
        auto loading = load_agent_message(core, grant, draft_id);
        if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
        co_return JsonValue(
            JsonValue::Object{{"draft_id", JsonValue(draft_id.to_string())}, {"status", JsonValue("not_queued")}});
    }
    const store::QueuedSubmission& send = **queued;
    if (!grant_covers_account(grant, send.account_id)) {
        co_return std::unexpected(agent_forbidden_error());
    }
    // A state other than Done or Failed is reported as queued. Done claims only that the server
    // took the message, in line with delivery_guaranteed, which is false in each reply built from
    // a queue entry.
    std::string_view status = "queued";
    if (send.state == contracts::LocalOpState::Done) status = "server_accepted";
    if (send.state == contracts::LocalOpState::Failed) status = "uncertain_or_failed";
    co_return JsonValue(JsonValue::Object{{"delivery_guaranteed", JsonValue(false)},
                                          {"draft_id", JsonValue(draft_id.to_string())},
                                          {"operation_id", JsonValue(send.operation_id.to_string())},
                                          {"send_at_unix", JsonValue(send.not_before)},
                                          {"status", JsonValue(status)}});
}

// The id and the revision are required and copied out before the draft is moved into the check.
// The journal connection is a reference used after suspension points, so the caller has to keep it
// open until the coroutine ends.
rt::Awaitable<std::expected<JsonValue, CoreError>> submit_agent_send(core::Core core, Grant grant, sqlite3& db,
                                                                     std::string request_id, Draft draft,
                                                                     std::optional<contracts::DateTime> send_at) {
    if (!draft.id) co_return fail(texts::kSaveDraftBeforeSending);
    if (!draft.revision) co_return fail(texts::kDraftRevisionMissing);
    const LocalId draft_id = *draft.id;
    const std::uint32_t revision = *draft.revision;
    auto authorizing = authorize_agent_draft(core, grant, std::move(draft));
    if (auto authorized = co_await std::move(authorizing); !authorized) {
        co_return std::unexpected(std::move(authorized.error()));
    }
    // Comes before the send, so that nothing leaves which the journal could not record or the
    // daily limit forbids. In return, a send that the core refuses afterwards keeps its row and
    // its place in the day's count.
    if (auto recorded = record_agent_submission(db, grant, request_id, draft_id, core.timers().clock().now());
        !recorded) {
        co_return std::unexpected(std::move(recorded.error()));
    }
    // The revision goes with the send, so that a draft edited since it was read or approved is refused rather
    // than sent in its new form.
    auto sending = core::send_draft(core, draft_id, core::SendOptions{send_at}, revision);
    if (auto sent = co_await std::move(sending); !sent) co_return std::unexpected(std::move(sent.error()));
    auto status = agent_send_status(core, std::move(grant), draft_id);
    co_return co_await std::move(status);
}

// Decides between sending at once and asking for approval. The message is tested against the grant
// before the draft is opened, and the opened draft is then checked in full, its account and
// attachments included.
rt::Awaitable<std::expected<JsonValue, CoreError>> agent_mail_send(core::Core core, Grant grant, sqlite3& db,
                                                                   std::string request_id, LocalId draft_id,
                                                                   std::uint32_t revision,
                                                                   std::optional<contracts::DateTime> send_at) {
    auto loading = load_agent_message(core, grant, draft_id);
    if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
    auto opening = core::create_draft(core, core::ComposeKind::New, draft_id, std::nullopt);
    auto draft = co_await std::move(opening);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    auto authorizing = authorize_agent_draft(core, grant, *draft);
    if (auto authorized = co_await std::move(authorizing); !authorized) {
        co_return std::unexpected(std::move(authorized.error()));
    }
    // If the agent read revision 3 and the draft is now at 4, it has to read again. A draft
    // without a revision counts as changed too, since an empty optional does not equal a number.
    if (draft->revision != revision) co_return std::unexpected(agent_conflict_error(texts::kDraftChangedReadAgain));
    if (draft->to.empty() && draft->cc.empty() && draft->bcc.empty()) co_return fail(texts::kRecipientRequired);

    // Any other mode falls through to the approval, so an unknown value does not send at once. The
    // allowlist is applied in this branch only; the approval record shows the recipients instead,
    // bcc included.
    if (grant.send_policy.mode == "automatic") {
        if (recipient_outside_allowlist(*draft, grant.send_policy.allowed_recipients)) {
            co_return std::unexpected(agent_forbidden_error());
        }
        auto submitting =
            submit_agent_send(core, std::move(grant), db, std::move(request_id), std::move(*draft), send_at);
        co_return co_await std::move(submitting);
    }

    auto id = random_hex_token();
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The hash ties the approval to this draft and send time. On this path no submission is
    // entered, so a pending approval takes no place in the day's count.
    auto hash = draft_snapshot_hash(*draft, send_at);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    const JsonValue draft_text(draft_id.to_string());
    JsonValue body(
        JsonValue::Object{{"id", JsonValue(*id)},
                          {"grant_id", JsonValue(grant.id)},
                          {"agent_name", JsonValue(grant.name)},
                          {"draft_id", draft_text},
                          {"revision", JsonValue(revision)},
                          {"account_id", JsonValue(draft->account_id.to_string())},
                          {"subject", JsonValue(draft->subject)},
                          {"text", JsonValue(draft->text)},
                          {"from", JsonValue(draft->identity_email)},
                          {"to", addresses_json(draft->to)},
                          {"cc", addresses_json(draft->cc)},
                          {"bcc", addresses_json(draft->bcc)},
                          {"html", draft->html ? JsonValue(*draft->html) : JsonValue(nullptr)},
                          {"attachments", attachment_summary(draft->attachments)},
                          {"send_at", send_at ? JsonValue(contracts::format_rfc3339(*send_at)) : JsonValue(nullptr)},
                          {"created_at", JsonValue(format_agent_time(core.timers().clock().now()))},
                          {"status", JsonValue("pending")},
                          {"snapshot_hash", JsonValue(*hash)},
                          {"request_id", JsonValue(request_id)}});
    if (auto saved = save_send_approval(db, *id, body); !saved) co_return std::unexpected(std::move(saved.error()));
    co_return JsonValue(JsonValue::Object{
        {"approval_id", JsonValue(*id)}, {"draft_id", draft_text}, {"status", JsonValue("pending_approval")}});
}

rt::Awaitable<std::expected<JsonValue, CoreError>> agent_mail_send_status(core::Core core, Grant grant, sqlite3& db,
                                                                          LocalId draft_id) {
    // A submission entered under this same grant stands in for the message test, so its status can
    // be asked even when the message can no longer be loaded. After a change of the grant the hash
    // differs and the message test applies again.
    auto known = agent_submission_exists(db, grant, draft_id);
    if (!known) co_return std::unexpected(std::move(known.error()));
    if (!*known) {
        auto loading = load_agent_message(core, grant, draft_id);
        if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
    }
    auto status = agent_send_status(core, std::move(grant), draft_id);
    co_return co_await std::move(status);
}

}  // namespace quillpost::agents
