/*
 * Turns an agent's draft calls into Core draft operations and answers them as JSON. The create,
 * read, update and attach tools obtain a whole draft through the grant and authorise it before
 * going further, while discard needs only the identifier and the revision. Create and update lay
 * the arguments over the draft before authorising it, so the grant is held against exactly what
 * will be saved. An attachment takes a detour through a temporary file, because the Core is handed
 * a path and not bytes. The first step that fails ends the call with its error, and nothing is
 * kept between calls.
 */
#include "tools/draft_tools.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "access/handler.hpp"
#include "access/sending.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/compose.hpp"
#include "tools/arguments.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::Draft;
using contracts::JsonValue;
using contracts::LocalId;
using Answer = std::expected<JsonValue, CoreError>;

std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// The composing step's kind for the argument: absent or not a string is a new message.
[[nodiscard]] std::expected<core::ComposeKind, CoreError> read_compose_kind(const JsonValue& arguments) {
    // Only a string outside the four exact spellings is refused: "Reply" fails on its capital,
    // while 5 or null counts as a new message.
    const JsonValue* kind = arguments.find("kind");
    if (kind == nullptr || kind->if_string() == nullptr) return core::ComposeKind::New;
    const std::string& text = *kind->if_string();
    if (text == "new") return core::ComposeKind::New;
    if (text == "reply") return core::ComposeKind::Reply;
    if (text == "reply_all") return core::ComposeKind::ReplyAll;
    if (text == "forward") return core::ComposeKind::Forward;
    return protocol(texts::kUnsupportedComposeKind);
}

// The first limit of the agents' drafts the draft exceeds, named by its field; none when it keeps them all.
std::optional<contracts::UserText> over_agent_limits(const Draft& draft) {
    const auto field = [](std::string_view name) {
        return contracts::text::fill(texts::kFieldRefusal, name, texts::kStringTooLong);
    };
    // Each limit is itself still allowed, and the order decides which refusal the agent sees when
    // several are exceeded.
    if (count_characters(draft.subject) > kAgentSubjectLimit) return field("subject");
    if (count_characters(draft.text) > kAgentDraftTextLimit) return field("text");
    if (draft.html && count_characters(*draft.html) > kAgentDraftTextLimit) return field("html");
    // The three lists share one allowance: 60 to, 30 cc and 11 bcc make 101 and are refused,
    // though no list alone is too long.
    if (draft.to.size() + draft.cc.size() + draft.bcc.size() > kAgentRecipientLimit) {
        return contracts::text::fill(texts::kRecipientsTogether, kAgentRecipientLimit);
    }
    if (draft.attachments.size() > kAgentDraftAttachmentLimit) {
        return contracts::text::fill(texts::kAttachmentsTooMany, kAgentDraftAttachmentLimit);
    }
    // The headers the message writer counts against its budget, of what the draft holds.
    std::uint64_t headers = draft.subject.size() + draft.identity_email.size();
    // Sizes here are bytes, not the characters counted above: a subject of 4,096 characters at
    // four bytes each keeps its own limit yet uses 16,384 of the 65,536. The bodies do not count,
    // and absent names or identifiers add nothing.
    for (const auto* list : {&draft.to, &draft.cc, &draft.bcc}) {
        for (const auto& address : *list) headers += address.email.size() + (address.name ? address.name->size() : 0);
    }
    if (draft.in_reply_to) headers += draft.in_reply_to->size();
    for (const auto& reference : draft.references) headers += reference.size();
    for (const auto& attachment : draft.attachments) {
        headers += attachment.mime_type.size() + (attachment.filename ? attachment.filename->size() : 0) +
                   (attachment.content_id ? attachment.content_id->size() : 0);
    }
    if (headers > kAgentHeaderBudget) return contracts::UserText(texts::kHeaderBudget);
    return std::nullopt;
}

// The stored draft as the editor reopens it, with its current revision.
Awaitable<std::expected<Draft, CoreError>> reopen_draft(const core::Core& core, LocalId id) {
    // Kind New with a stored draft as its source reopens that draft instead of composing another.
    // No account is passed, since the draft already has one.
    auto opening = core::create_draft(core, core::ComposeKind::New, id, std::nullopt);
    co_return co_await std::move(opening);
}

// The addressed draft, authorised through its message and reopened; with `revision`, one the agent read last.
Awaitable<std::expected<Draft, CoreError>> open_agent_draft(const core::Core& core, const Grant& grant, LocalId id) {
    // Loading comes first so that a message outside the grant is refused before its draft is
    // reopened. The row itself is dropped; only its success matters.
    auto loading = load_agent_message(core, grant, id);
    if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
    auto reopening = reopen_draft(core, id);
    co_return co_await std::move(reopening);
}

JsonValue draft_answer(const Draft& draft) {
    return draft_to_json(draft);
}

// The whole draft a tool has assembled, through the Core's checked draft save (which attaches no files).
Awaitable<Answer> save_agent_draft(const core::Core& core, Draft draft) {
    // The draft is moved away here, so the answer is built from what the save returned and not
    // from what was sent to it.
    auto saving = core::save_draft(core, std::move(draft));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return draft_answer(*saved);
}

// A directory of its own (0700) in the system's temporary folder holding the one staged file; removed with
// everything in it when the call ends, whichever way it ends.
class StagedAttachment {
  public:
    StagedAttachment() = default;
    // One object owns one directory: a copy would remove it while the other still needs the file.
    StagedAttachment(const StagedAttachment&) = delete;
    StagedAttachment& operator=(const StagedAttachment&) = delete;
    ~StagedAttachment() {
        // The name stays empty until a directory has been made, so an unused or early failed
        // object removes nothing. The error code form keeps a file system failure from throwing
        // out of the destructor.
        if (dir_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Gives the path of the written file, or nothing when a step fails; the path holds only while
    // this object lives. The name is joined to the directory unchecked, so the caller must have
    // made sure it is a plain one. Call it once per object, as a second call would forget the
    // first directory.
    [[nodiscard]] std::optional<std::string> stage(const std::string& filename, const std::string& bytes) {
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        if (error) return std::nullopt;
        std::string pattern = (base / "quillpost-agent-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable string. The result is
        // stored at once, so that the destructor cleans up even when the open or a write below
        // fails.
        if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
        dir_ = pattern;
        std::string path = dir_ + "/" + filename;
        // The open must create the file itself: an existing entry of that name, a link included,
        // is an error and is not written through.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return std::nullopt;
        std::size_t written = 0;
        bool failed = false;
        // A write may take fewer bytes than offered: if 6 of 10 go out, the next round starts at
        // offset 6 with the other 4. An interrupted write is tried again, and one that puts
        // nothing counts as failed, so the loop cannot spin.
        while (written < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                failed = true;
                break;
            }
            written += static_cast<std::size_t>(put);
        }
        // Some write errors surface only at close, so its result counts too. The descriptor is
        // closed on the failed path as well, before nothing is returned.
        if (::close(fd) != 0) failed = true;
        if (failed) return std::nullopt;
        return path;
    }

  private:
    std::string dir_;
};

}  // namespace

// Works on a JSON copy of the draft: members the arguments hold replace the copy's, the others
// stay, and the result is read back as a draft.
std::expected<void, CoreError> apply_compose_arguments(Draft& draft, const JsonValue& arguments) {
    for (const auto* name : {"to", "cc", "bcc"}) {
        const JsonValue* list = arguments.find(name);
        if (list == nullptr) continue;
        const auto* elements = list->if_array();
        if (elements == nullptr) return protocol(texts::kRecipientsNotArray);
        for (const auto& element : *elements) {
            // Recipients are checked for stray members one by one here, before the merge, so the
            // agent's own spelling is what gets judged.
            if (auto known = reject_unknown_arguments(element, {"name", "email"}); !known) return known;
        }
    }
    JsonValue merged = draft_to_json(draft);
    auto* object = merged.if_object();
    if (object == nullptr) return protocol(texts::kResultEncodingFailed);
    for (const auto* name : {"to", "cc", "bcc", "subject", "text", "html", "attachments"}) {
        // A given member replaces the old one whole and is never joined to it: cc with one address
        // drops the earlier cc list, an empty list clears it, and a missing cc leaves it alone.
        if (const JsonValue* given = arguments.find(name)) (*object)[name] = *given;
    }
    auto read = draft_from_json(merged);
    if (!read) return std::unexpected(std::move(read.error()));
    // The limits are held against the merged draft, so parts that were already there count
    // together with the new ones.
    if (auto over = over_agent_limits(*read)) return std::unexpected(contracts::protocol_core_error(std::move(*over)));
    // The caller's draft is touched only here, after every check has passed.
    draft = std::move(*read);
    return {};
}

std::optional<std::string> decode_strict_base64(std::string_view text) {
    // "QQ==" and "QR==" both stand for the byte 65, but encoding that byte gives "QQ==", so the
    // second spelling is refused.
    auto decoded = contracts::text::decode_base64(text, contracts::text::Base64Form::Padded);
    // Writing the bytes back gives the one canonical spelling; anything else (non-zero spare bits) is refused.
    if (!decoded || contracts::text::encode_base64(*decoded) != text) return std::nullopt;
    return decoded;
}

// Checks the named account against the grant, composes a draft there, fills in the arguments, and
// authorises the outcome before the first save.
Awaitable<Answer> draft_create_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto account = read_local_id_argument(arguments, "account_id");
    if (!account) co_return std::unexpected(std::move(account.error()));
    if (!grant_covers_account(grant, *account)) co_return std::unexpected(agent_forbidden_error());
    auto kind = read_compose_kind(arguments);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    std::optional<LocalId> source;
    // A source is loaded through the grant before anything is composed from it, so an agent cannot
    // quote or forward a message it may not read.
    if (arguments.find("source_id") != nullptr) {
        auto id = read_local_id_argument(arguments, "source_id");
        if (!id) co_return std::unexpected(std::move(id.error()));
        // A stored draft is reopened by draft_get, never composed anew from itself or from any other message.
        if (*kind == core::ComposeKind::New) co_return protocol(texts::kReopenWithDraftGet);
        auto loading = load_agent_message(core, grant, *id);
        if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
        source = *id;
    }
    auto building = core::create_draft(core, *kind, source, *account);
    auto draft = co_await std::move(building);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    // The grant was checked for the account the agent named, so a draft that comes back under
    // another one is refused.
    if (draft->account_id != *account) co_return std::unexpected(agent_forbidden_error());
    if (auto applied = apply_compose_arguments(*draft, arguments); !applied) {
        co_return std::unexpected(std::move(applied.error()));
    }
    // Authorising has to follow the merge: the recipients and attachments from the arguments are
    // part of the draft only now.
    auto authorizing = authorize_agent_draft(core, grant, *draft);
    if (auto authorized = co_await std::move(authorizing); !authorized) {
        co_return std::unexpected(std::move(authorized.error()));
    }
    auto saving = save_agent_draft(core, std::move(*draft));
    co_return co_await std::move(saving);
}

Awaitable<Answer> draft_get_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto opening = open_agent_draft(core, grant, *id);
    auto draft = co_await std::move(opening);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    // Being allowed to load the message is not enough: the draft must also pass the draft
    // authorisation before its content is answered.
    auto authorizing = authorize_agent_draft(core, grant, *draft);
    if (auto authorized = co_await std::move(authorizing); !authorized) {
        co_return std::unexpected(std::move(authorized.error()));
    }
    co_return draft_answer(*draft);
}

Awaitable<Answer> draft_update_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto opening = open_agent_draft(core, grant, *id);
    auto draft = co_await std::move(opening);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    auto revision = read_draft_revision(arguments);
    if (!revision) co_return std::unexpected(std::move(revision.error()));
    // Any difference is a conflict, not just an older number: with revision 7 stored, naming 6 or
    // 8 is refused before the arguments are looked at.
    if (draft->revision != *revision) co_return std::unexpected(agent_conflict_error(texts::kDraftRevisionChanged));
    if (auto applied = apply_compose_arguments(*draft, arguments); !applied) {
        co_return std::unexpected(std::move(applied.error()));
    }
    // The draft is authorised as changed, so an update cannot bring in something the grant would
    // have refused at creation.
    auto authorizing = authorize_agent_draft(core, grant, *draft);
    if (auto authorized = co_await std::move(authorizing); !authorized) {
        co_return std::unexpected(std::move(authorized.error()));
    }
    // The save checks the revision again against the stored draft, so an edit that slipped in since the reopen
    // wins and this one is refused.
    auto saving = save_agent_draft(core, std::move(*draft));
    co_return co_await std::move(saving);
}

// The draft is never reopened here: the grant is checked through its message, and the named
// revision goes to the Core with the discard.
Awaitable<Answer> draft_discard_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto loading = load_agent_message(core, grant, *id);
    if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
    auto revision = read_draft_revision(arguments);
    if (!revision) co_return std::unexpected(std::move(revision.error()));
    auto discarding = core::discard_draft(core, *id, *revision);
    if (auto discarded = co_await std::move(discarding); !discarded) {
        co_return std::unexpected(std::move(discarded.error()));
    }
    // No draft is left to answer with, so the agent gets the identifier as a string and a status,
    // such as id "42" with "discarded".
    co_return JsonValue(JsonValue::Object{{"id", JsonValue(id->to_string())}, {"status", JsonValue("discarded")}});
}

Awaitable<Answer> draft_attach_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto opening = open_agent_draft(core, grant, *id);
    auto draft = co_await std::move(opening);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    auto revision = read_draft_revision(arguments);
    if (!revision) co_return std::unexpected(std::move(revision.error()));
    if (draft->revision != *revision) co_return std::unexpected(agent_conflict_error(texts::kDraftRevisionChanged));
    // The draft is authorised as it stands, before the file is added and before any of the
    // attachment arguments is read.
    auto authorizing = authorize_agent_draft(core, grant, *draft);
    if (auto authorized = co_await std::move(authorizing); !authorized) {
        co_return std::unexpected(std::move(authorized.error()));
    }
    auto filename = check_string_limit(arguments, "filename", kAttachFileNameLimit);
    if (!filename) co_return std::unexpected(std::move(filename.error()));
    // The name becomes the last part of a path in the staging directory, so the two directory
    // names and reserved characters must be refused before anything is written.
    if (*filename == "." || *filename == ".." || has_file_name_reserved_char(*filename)) {
        co_return protocol(texts::kPlainFileName);
    }
    auto text = check_string_limit(arguments, "data_base64", kAttachBase64Limit);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto data = decode_strict_base64(*text);
    if (!data) co_return protocol(texts::kInvalidBase64Attachment);
    // The limit on the text does not replace this one: 6,291,456 characters can decode to
    // 4,718,592 bytes, more than the 4,194,304 allowed.
    if (data->empty() || data->size() > kAttachDataLimit) co_return protocol(texts::kAttachmentSize);
    // Declared in the coroutine itself, so the directory outlives the wait below and is removed
    // when the call ends, on success or error.
    StagedAttachment staged;
    auto path = staged.stage(*filename, *data);
    if (!path) co_return protocol(texts::kAttachmentStaging);
    // The revision travels with the path, since the draft may have changed after the comparison
    // above.
    auto attaching = core::stage_agent_draft_attachment(core, {*path}, *id, *revision);
    auto saved = co_await std::move(attaching);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return draft_answer(*saved);
}

}  // namespace quillpost::agents
