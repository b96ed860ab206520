// What the drive commands do: browse spaces, folders, search and recent folders, create share links, attach a copy
// of a drive file to a draft, open an item in the browser and queue a save of messages.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/blocking_work.hpp"
#include "drive/drive_codes.hpp"
#include "drive/drive_records.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "sign_in/pkce.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
namespace texts_d = drive_texts;

namespace {

// Used for refusals decided in the drive commands themselves; errors from the gate, the request or
// the store are passed on unchanged.
CoreError drive_refusal(contracts::Text message) {
    return contracts::protocol_core_error(message);
}

// The account's gate (unless the caller passed it), then one GET whose JSON answer is read as T.
template <class T>
rt::Awaitable<std::expected<T, CoreError>> get_record(Core core, LocalId account, std::string path,
                                                     bool gate_passed = false) {
    // Callers that must check their arguments between the gate and the request run load_drive_link
    // themselves and pass true, so it is not loaded twice. The settings are tested for success
    // only; their value is not used here.
    if (!gate_passed) {
        auto gate = load_drive_link(core, account);
        if (auto settings = co_await std::move(gate); !settings)
            co_return std::unexpected(std::move(settings.error()));
    }
    auto send = send_drive_request(core, DriveRequest{account, "GET", std::move(path)});
    auto answer = co_await std::move(send);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto record = contracts::json::read_json_text<T>(answer->body);
    if (!record) co_return std::unexpected(drive_refusal(texts::kInvalidDriveResponse));
    co_return std::move(*record);
}

// One plain file name: not empty, no separator, no drive prefix, not "." or "..", no control character.
bool plain_file_name(std::string_view name) {
    // The name is later joined to the staging folder's path, where "." would mean the folder
    // itself and ".." its parent.
    if (name.empty() || name == "." || name == "..") return false;
    // Both separators are refused, so "a\b.txt" fails although a backslash is an ordinary
    // character in a Linux file name.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    // Only a letter before the colon counts as a drive prefix: "C:notes.txt" is refused, while
    // "1:30.txt" passes.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        auto c = contracts::text::decode_utf8(name, pos);
        // Malformed UTF-8 is refused along with the control ranges 0 to 31 and 127 to 159. The
        // test needs decoded code points: "À" is code point 192 and passes, but its second byte is
        // 128 and would fail a test made byte by byte.
        if (!c || *c < 32 || (*c >= 127 && *c <= 159)) return false;
    }
    return true;
}

// Empty, or nothing but Unicode white space (a malformed byte is not white space).
bool blank_search(std::string_view query) {
    // Strips one white space at a time from the front. An empty query skips the loop and counts as
    // blank; for "  a" two spaces go, then the length 0 at "a" answers false.
    while (!query.empty()) {
        const std::size_t space = contracts::text::leading_white_space_length(query);
        if (space == 0) return false;
        query.remove_prefix(space);
    }
    return true;
}

// Owns the temporary folder of one attachment and deletes it with its content on every way out of
// the scope. Removal errors are swallowed, since a destructor must not throw; an empty path means
// there is nothing to remove.
struct StagingFolder {
    std::filesystem::path path;
    ~StagingFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

rt::Awaitable<std::expected<std::vector<contracts::DriveSpace>, CoreError>> list_drive_spaces(Core core,
                                                                                            LocalId account) {
    auto read = get_record<std::vector<contracts::DriveSpace>>(core, account, "/spaces");
    auto spaces = co_await std::move(read);
    if (!spaces) co_return std::unexpected(std::move(spaces.error()));
    // Spaces of other kinds are dropped silently, so the list can be shorter than the service's
    // answer, or empty, without being an error.
    std::erase_if(*spaces, [](const auto& space) { return space.kind != "personal" && space.kind != "team"; });
    co_return std::move(*spaces);
}

rt::Awaitable<std::expected<DriveChildrenPage, CoreError>> list_drive_children(Core core, LocalId account,
                                                                               std::string folder_id,
                                                                               std::optional<std::string> page_token) {
    // An account of another kind is refused before the folder is looked at.
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    // The id becomes part of the request path, so the checked value is used below, not the
    // caller's text.
    auto id = check_drive_item_id(folder_id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    std::string path = "/nodes/" + *id + "/children";
    // Encoding keeps characters such as "&" or "+" inside the token from being read as query
    // syntax.
    if (page_token) path += "?" + sign_in::form_encode({{"page_token", *page_token}});
    // The last argument skips the gate in get_record, because it was passed at the top of this
    // function.
    auto read = get_record<drive::NodePage>(core, account, std::move(path), true);
    auto page = co_await std::move(read);
    if (!page) co_return std::unexpected(std::move(page.error()));
    co_return DriveChildrenPage{std::move(page->nodes), std::move(page->next_page_token)};
}

rt::Awaitable<std::expected<std::vector<contracts::DriveNode>, CoreError>> search_drive(Core core, LocalId account,
                                                                                      std::string query) {
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    // The limit counts bytes, not characters, so "é" uses two. Blank and overlong queries get the
    // same refusal, and an accepted query is sent as typed, with outer spaces kept.
    if (blank_search(query) || query.size() > kMaxDriveSearchBytes)
        co_return std::unexpected(drive_refusal(texts::kDriveShortSearch));
    auto send = send_drive_request(core, DriveRequest{account, "GET", "/search?" + sign_in::form_encode({{"q", query}})});
    auto answer = co_await std::move(send);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto hits = contracts::json::parse_json_value(answer->body);
    // The answer as a whole must be a JSON array; leniency starts with the single hits. Of three
    // hits, one without a node and one with an unreadable node are skipped, and the search
    // succeeds with the third.
    if (!hits || hits->if_array() == nullptr) co_return std::unexpected(drive_refusal(texts::kInvalidDriveResponse));
    // Hits without a readable node are the service's business, not a failure of the search.
    std::vector<contracts::DriveNode> nodes;
    for (const auto& hit : *hits->if_array()) {
        if (hit.if_object() == nullptr || hit.if_object()->empty()) continue;
        const auto* node = hit.find("node");
        if (node == nullptr) continue;
        if (auto read = contracts::json::read_json_value<contracts::DriveNode>(*node)) nodes.push_back(std::move(*read));
    }
    co_return nodes;
}

rt::Awaitable<std::expected<std::vector<contracts::DriveRecentFolder>, CoreError>> list_drive_recent_folders(
    Core core, LocalId account) {
    auto read = get_record<drive::RecentFolders>(core, account, "/mail-imports/recent-folders");
    auto recent = co_await std::move(read);
    if (!recent) co_return std::unexpected(std::move(recent.error()));
    co_return std::move(recent->folders);
}

rt::Awaitable<std::expected<std::string, CoreError>> create_drive_link(Core core, LocalId account,
                                                                      std::string node_id, std::int64_t days) {
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    // Both ends are allowed: 1 and 30 pass, 0 and 31 are refused before a request is sent.
    if (days < 1 || days > 30) co_return std::unexpected(drive_refusal(texts::kDriveChooseDays));
    auto id = check_drive_item_id(node_id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    DriveRequest request{account, "POST", "/nodes/" + *id + "/shares"};
    request.content_type = "application/json";
    request.body = contracts::json::write_json(drive::ShareRequest{"link", days});
    auto send = send_drive_request(core, std::move(request));
    auto answer = co_await std::move(send);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // The answer can fail in separate ways: unreadable JSON, a readable share without a link, or a
    // link that parse_drive_url does not accept. Each is found after the POST was answered, so an
    // error here does not mean that nothing was sent.
    auto share = contracts::json::read_json_text<drive::ShareResponse>(answer->body);
    if (!share) co_return std::unexpected(drive_refusal(texts::kInvalidDriveLinkResponse));
    if (!share->link_url) co_return std::unexpected(drive_refusal(texts::kDriveNoLink));
    co_return parse_drive_url(*share->link_url);
}

// Downloads the file into memory, writes it to a private temporary folder, attaches it from there
// and removes the folder. The node comes from the caller, so its id, kind, size and name are
// checked here before they are used.
rt::Awaitable<std::expected<contracts::Draft, CoreError>> attach_drive_copy(Core core, LocalId account,
                                                                           contracts::DriveNode node, LocalId draft) {
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    auto id = check_drive_item_id(node.id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    // A node that is not a file gets the same refusal as one that is too large. A file of exactly
    // the limit is accepted.
    if (node.kind != "file" || node.size_bytes > kDriveDownloadLimit)
        co_return std::unexpected(drive_refusal(texts::kDriveAttachTooLarge));
    DriveRequest request{account, "GET", "/nodes/" + *id + "/content?download=1"};
    request.limit = kDriveDownloadLimit;
    auto send = send_drive_request(core, std::move(request));
    auto answer = co_await std::move(send);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // The size the caller saw must match what arrived: a node listed with 1000 bytes that now
    // delivers 1200 is refused instead of attaching content that differs from the listing.
    if (answer->body.size() != node.size_bytes) co_return std::unexpected(drive_refusal(texts::kDriveFileChanged));
    // Must stay ahead of the staging step, which joins the name to a path; a name such as "../x"
    // would otherwise lead out of the folder.
    if (!plain_file_name(node.name)) co_return std::unexpected(drive_refusal(texts::kInvalidDriveFileName));

    // File writing is blocking, so it runs away from the coroutine. The body is moved in because
    // it is not needed again, while the name is copied because the attach step below rebuilds the
    // path from node.name.
    auto stage = detail::run_named_blocking(
        core,
        [name = node.name, bytes = std::move(answer->body)]() -> std::expected<std::filesystem::path, CoreError> {
            // mkdtemp replaces the six X characters in the buffer it is given, so the string must
            // be writable and the folder path is built only after the call. A new folder for each
            // attachment lets the file keep its own name without meeting another of the same name.
            std::string pattern = (std::filesystem::temp_directory_path() / ".tmpXXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(drive_refusal(texts::kDriveCouldNotStage));
            const std::filesystem::path folder(pattern);
            std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffered bytes, so the stream is tested afterwards. That one
            // test covers a failed open, write or flush, because the error state persists.
            out.close();
            if (!out) {
                std::error_code ignored;
                // On failure the path is not returned and no StagingFolder will own it, so the
                // folder has to be removed here.
                std::filesystem::remove_all(folder, ignored);
                return std::unexpected(drive_refusal(texts::kDriveCouldNotStage));
            }
            return folder;
        },
        texts::kDriveCouldNotStage);
    auto staged = co_await std::move(stage);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    // Lives in the coroutine until the attach call has finished. Letting it go out of scope sooner
    // would delete the file while it is still to be read.
    StagingFolder folder{*staged};
    auto attach = attach_staged_files(core, draft, {(folder.path / node.name).string()});
    co_return co_await std::move(attach);
}

rt::Awaitable<std::expected<void, CoreError>> open_drive_item(Core core, LocalId account, std::string item_id) {
    auto base_read = drive_base_url(core, account);
    auto base = co_await std::move(base_read);
    if (!base) co_return std::unexpected(std::move(base.error()));
    // The address is built from the account's base URL and the item id before the blocking step,
    // so a bad id is reported without the launcher being called.
    auto page = drive_open_url(*base, item_id);
    if (!page) co_return std::unexpected(std::move(page.error()));
    auto open = detail::run_named_blocking(
        core,
        [launcher = core.url_launcher_handle(), page = *page]() -> std::expected<void, CoreError> {
            // Reuses the sign-in's browser launch with the Drive variant. The lambda holds its own
            // launcher handle, so the launcher stays available while the task runs.
            if (!open_sign_in_in_browser(*launcher, page, SignInVariant::Drive))
                return std::unexpected(drive_refusal(texts::kCouldNotOpenDrive));
            return {};
        },
        texts::kCouldNotOpenDrive);
    co_return co_await std::move(open);
}

rt::Awaitable<std::expected<contracts::Job, CoreError>> queue_drive_save(Core core, LocalId account,
                                                                        std::vector<LocalId> ids,
                                                                        std::string folder_id) {
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    // Between one and kMaxDriveSaveMessages ids are accepted, both included. Repeated ids are not
    // merged; each counts towards the limit and the job's total.
    if (ids.empty() || ids.size() > kMaxDriveSaveMessages) co_return std::unexpected(drive_refusal(texts::kDriveSelectMessages));
    auto folder = check_drive_item_id(folder_id);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto status_read = drive_link_status(core, account);
    auto status = co_await std::move(status_read);
    if (!status) co_return std::unexpected(std::move(status.error()));
    // Passing the gate is not enough for a save: without a linked identity the request is refused
    // before a job is stored.
    if (!status->linked_as) co_return std::unexpected(drive_refusal(texts::kDriveLinkFirst));

    // The last vector has one empty entry per message, in the order of ids, so three ids give
    // three empty entries. The two lists must keep the same length. The ids are copied because the
    // check below still needs them.
    contracts::DriveOptions options{ids, *folder, 0, 0, std::vector<std::optional<std::string>>(ids.size())};
    auto queue = core.run_storage([account, ids, options = std::move(options)](
                                      store::Store& store) -> std::expected<contracts::Job, CoreError> {
        // The selection: every message of this account, its content present, intact and within the limit.
        for (const auto id : ids) {
            auto message = store::get_message_record(store, id);
            if (!message) return std::unexpected(storage_error_to_core(message.error()));
            if (message->account_id != account) return std::unexpected(drive_refusal(texts::kDriveChooseLinkedAccount));
            // The content is read only to prove that it can be; the bytes are dropped at the end
            // of each round. Checking the whole selection before insert_job means that one bad
            // message leaves no job behind.
            auto content = store::read_blob_limited(store, message->blob_ref, kDriveMessageLimit);
            if (!content) return std::unexpected(storage_error_to_core(content.error()));
        }
        const contracts::Scope scope{account, {}, {}, {}, false};
        auto job = store::insert_job(store, contracts::JobKind::SaveDrive, scope, scope,
                                     contracts::drive_save_options_to_json(options),
                                     static_cast<std::uint32_t>(ids.size()));
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return std::move(*job);
    });
    auto job = co_await std::move(queue);
    if (!job) co_return job;
    // The worker is asked for only once the job is stored, because it is started by the id of that
    // row. A failed insert returns above without touching the workers.
    core.ensure_job_worker(job->id);
    co_return job;
}

}  // namespace quillpost::core
