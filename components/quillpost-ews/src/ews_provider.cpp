/*
 * Holds the account's connection and runs the folder operations and the moving and copying of
 * messages on it. check_connection builds a new connection privately and publishes it only once
 * the standard folders are known; the operations then fetch it through ews_session_read and work
 * on their own shared reference. Folder changes send a request and turn a refusal into words where
 * possible, while moves and copies share one routine that remembers finished items of a failed
 * run. The connection and that memory have separate mutexes, neither of which is held during a
 * server request.
 */
#include "ews_provider.hpp"

#include <utility>

#include "folder_requests.hpp"
#include "folders.hpp"
#include "response.hpp"
#include "requests.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::protocol_error;

// The answer for a reference that belongs to another account or has an empty id, given before
// anything is sent.
ProviderError permission_denied() { return ProviderError::Auth{contracts::AuthReason::PermissionDenied}; }

}  // namespace

// A fixed set that does not depend on the server's answers. The constructor and check_connection
// both use it, so the two agree.
contracts::CapabilitySet ews_capabilities() {
    contracts::CapabilitySet set;
    set.mail = true;
    set.mail_import = true;
    set.mail_push = true;
    set.server_search = true;
    set.arbitrary_keywords = true;
    set.folder_hierarchy = true;
    set.move_within_account = true;
    set.drafts_on_server = true;
    set.sent_on_server = true;
    set.vacation_response = true;
    set.calendar = true;
    set.freebusy = true;
    set.scheduling = true;
    set.tasks = true;
    set.contacts = true;
    set.directory_search = true;
    return set;
}

std::shared_ptr<contracts::AccountProvider> make_ews_provider(contracts::LocalId account, EwsProviderOptions options) {
    return std::make_shared<EwsProvider>(account, std::move(options));
}

EwsProvider::EwsProvider(contracts::LocalId account, EwsProviderOptions options)
    : ProviderSkeleton(account, contracts::AccountKind::ExchangeEws, ews_capabilities()),
      options_(std::move(options)) {}

// Copies the shared pointer under the reader lock. The caller's copy keeps the connection alive
// after the lock is released, even if a new check drops the provider's own reference meanwhile.
ProviderResult<std::shared_ptr<const EwsConnection>> EwsProvider::ews_session_read() const {
    contracts::ReaderLock lock(connection_mutex_);
    if (!connection_) return std::unexpected(contracts::sign_in_required());
    return connection_;
}

// Makes no request, so the token is unused. No connection and an empty host both give nullopt.
std::optional<std::string> EwsProvider::server_host(const contracts::CancelToken&) {
    auto connection = ews_session_read();
    if (!connection || (*connection)->transport.host().empty()) return std::nullopt;
    return (*connection)->transport.host();
}

// The count belongs to the current connection's transport, so after another successful check it
// comes from a different transport.
std::optional<std::uint64_t> EwsProvider::received_bytes() const {
    auto connection = ews_session_read();
    if (!connection) return std::nullopt;
    return (*connection)->transport.received_bytes();
}

// Every early return below leaves the provider without a connection, even if it had a working one
// before the call. Operations then get the sign-in error until a later check succeeds.
ProviderResult<contracts::ConnectionCheck> EwsProvider::check_connection(const contracts::Credentials& credentials,
                                                                         const contracts::AccountSettings& settings,
                                                                         const contracts::CancelToken& cancel) {
    {
        // Operations that start while the check runs find no connection.
        contracts::WriterLock lock(connection_mutex_);
        // Drops only the provider's reference; an operation already running finishes on the one it
        // holds.
        connection_.reset();
    }
    if (settings.kind != contracts::AccountKind::ExchangeEws)
        return std::unexpected(protocol_error(texts::kExpectedEwsAccount));
    const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials);
    if (!password) return std::unexpected(contracts::sign_in_required());
    const auto url = settings.endpoints.find("ews_url");
    if (url == settings.endpoints.end()) return std::unexpected(protocol_error(texts::kUrlMissing));
    auto session = ews_session_new(url->second, password->username, password->password,
                                   EwsTransportOptions{options_.extra_ca_pem, options_.clock, options_.pause,
                                                       options_.connect_to, options_.resolve});
    if (!session) return std::unexpected(session.error());

    auto connection = std::make_shared<EwsConnection>(EwsConnection{std::move(*session), settings.email,
                                                                    settings.colour, {}});
    // One request for each folder, and the first failure ends the check. The ids are collected
    // while the connection is still private to this call, so filling the map needs no lock.
    for (auto name : kDistinguishedFolders) {
        auto message = ews_call(connection->transport, "GetFolder",
                                ews_get_folder_body(ews_distinguished_folder_xml(connection->mailbox, name)), cancel);
        if (!message) return std::unexpected(message.error());
        auto ids = xml_find_descendants(*message, "FolderId");
        const std::string* id = nullptr;
        // Exactly one FolderId is accepted. With none or several, id stays null and the check
        // fails below instead of choosing one.
        if (ids.size() == 1)
            for (const auto& attribute : ids.front()->attributes)
                if (attribute.name == "Id") {
                    id = &attribute.value;
                    break;
                }
        if (!id || id->empty()) return std::unexpected(protocol_error(texts::kNoMailboxFolderId));
        // Copies the id, because the pointer refers into message, which is destroyed at the end of
        // this pass.
        connection->folders.emplace(std::string(name), *id);
    }
    {
        contracts::WriterLock lock(connection_mutex_);
        // From here other threads can see the connection, and only as const. The lock covers just
        // this assignment, so readers do not wait for the requests above.
        connection_ = std::move(connection);
    }
    contracts::ConnectionCheck check;
    check.capabilities = ews_capabilities();
    check.identities.push_back(contracts::Identity{settings.display_name, settings.email, std::nullopt, std::nullopt,
                                                   std::nullopt, true});
    return check;
}

ProviderResult<std::vector<contracts::RemoteFolder>> EwsProvider::list_folders(const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto elements = ews_find_folders(**connection, cancel);
    if (!elements) return std::unexpected(elements.error());
    return ews_mail_folders(account_id(), **connection, *elements);
}

// One foreign or empty reference refuses the whole call before anything is sent. On a later
// failure, done still holds the references obtained up to that point, in item order, next to the
// error.
MoveCopyOutcome EwsProvider::move_copy_items(std::span<const contracts::RemoteRef> items,
                                             const contracts::RemoteRef& destination, bool copy,
                                             const contracts::CancelToken& cancel) {
    MoveCopyOutcome outcome;
    if (!owns(destination) || destination.remote_id.empty() ||
        std::any_of(items.begin(), items.end(), [&](const auto& ref) { return !owns(ref) || ref.remote_id.empty(); })) {
        outcome.error = permission_denied();
        return outcome;
    }
    auto connection = ews_session_read();
    if (!connection) {
        outcome.error = connection.error();
        return outcome;
    }
    // Items recorded by an earlier call that failed after them are taken as they were; the rest are sent in
    // runs between them.
    std::size_t next = 0;
    // Sends the items from next up to, but not including, end. Returns true when the caller may go
    // on.
    auto send_run = [&](std::size_t end) {
        // An empty run, as between two neighbouring recorded items, makes no request.
        if (next == end) return true;
        auto run = ews_move_copy_items(account_id(), (*connection)->transport, items.subspan(next, end - next),
                                       destination, copy, cancel);
        if (run.error) {
            contracts::MutexLock lock(moved_mutex_);
            // run.done[i] belongs to items[next + i]: with next at 3, the second result is that of
            // items[4]. So this loop must come before next advances and before the results are
            // moved out of run.done.
            for (std::size_t i = 0; i < run.done.size(); ++i)
                moved_.insert_or_assign({destination.remote_id, items[next + i].remote_id, copy}, run.done[i]);
        }
        std::move(run.done.begin(), run.done.end(), std::back_inserter(outcome.done));
        next = end;
        if (run.error) outcome.error = std::move(run.error);
        return !outcome.error;
    };
    // With items A, B, C, D and only C recorded, the pass at C sends A and B, then takes C's
    // reference and sets next to 3; the call after the loop sends D.
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::optional<contracts::RemoteRef> recorded;
        {
            // The lock ends with this block because send_run may take the same mutex.
            contracts::MutexLock lock(moved_mutex_);
            auto found = moved_.find({destination.remote_id, items[i].remote_id, copy});
            if (found != moved_.end()) {
                recorded = std::move(found->second);
                // A record is used up when taken, so copying the same item to the same folder
                // again later is a new copy.
                moved_.erase(found);
            }
        }
        if (!recorded) continue;
        // The items before this one go first, which keeps done in the order of items.
        if (!send_run(i)) {
            // Put it back: it is still done, and the next call must still skip it.
            contracts::MutexLock lock(moved_mutex_);
            moved_.insert_or_assign({destination.remote_id, items[i].remote_id, copy}, *recorded);
            return outcome;
        }
        outcome.done.push_back(std::move(*recorded));
        next = i + 1;
    }
    // The result can be ignored, since a failure is already in outcome.error. With no items at all
    // this sends nothing and the call succeeds.
    send_run(items.size());
    return outcome;
}

// Reports only success or the error; the new references in outcome.done are dropped, also when
// some items were moved before the failure.
ProviderResult<void> EwsProvider::move_messages(std::span<const contracts::RemoteRef> messages,
                                                const contracts::RemoteRef& target,
                                                const contracts::CancelToken& cancel) {
    auto outcome = move_copy_items(messages, target, false, cancel);
    if (outcome.error) return std::unexpected(std::move(*outcome.error));
    return {};
}

ProviderResult<void> EwsProvider::copy_messages(std::span<const contracts::RemoteRef> messages,
                                                const contracts::RemoteRef& target,
                                                const contracts::CancelToken& cancel) {
    auto outcome = move_copy_items(messages, target, true, cancel);
    if (outcome.error) return std::unexpected(std::move(*outcome.error));
    return {};
}

// The reply to the creation is used only for the new id. The full folder comes from listing the
// folders afterwards, so a success takes further requests.
ProviderResult<contracts::RemoteFolder> EwsProvider::create_folder(const std::optional<contracts::RemoteRef>& parent,
                                                                   std::string_view name,
                                                                   const contracts::CancelToken& cancel) {
    if (parent && (!owns(*parent) || parent->remote_id.empty())) return std::unexpected(permission_denied());
    if (ews_name_is_blank(name)) return std::unexpected(protocol_error(texts::kNameEmpty));
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // A folder without a parent goes directly below the mailbox root that the connection check found.
    std::string parent_id;
    if (parent) {
        parent_id = parent->remote_id;
    } else {
        const auto root = (*connection)->folders.find("msgfolderroot");
        if (root == (*connection)->folders.end()) return std::unexpected(protocol_error(texts::kRootFolderMissing));
        parent_id = root->second;
    }
    auto request = ews_create_folder_request(parent_id, name);
    if (!request) return std::unexpected(request.error());
    auto body = ews_soap_call((*connection)->transport, *request, cancel);
    if (!body) return std::unexpected(body.error());
    // Parsed before the refusal is put into words, because that step takes the body away. If it
    // finds no words, the parser's error is returned.
    auto created = ews_parse_create_folder_response(*body);
    if (!created) {
        if (auto words = ews_folder_refusal_in_words(std::move(*body), "CreateFolder")) return std::unexpected(*words);
        return std::unexpected(created.error());
    }
    // The folder exists on the server by now. An error from here on does not mean that nothing was
    // created.
    auto listed = list_folders(cancel);
    if (!listed) return std::unexpected(listed.error());
    for (auto& folder : *listed)
        if (folder.remote.remote_id == created->id) return std::move(folder);
    return std::unexpected(ProviderError::NotFound{});
}

ProviderResult<void> EwsProvider::rename_folder(const contracts::RemoteRef& folder, std::string_view name,
                                                const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // The update needs a change key. The reference's own is used unchecked if it has one;
    // otherwise the listing supplies the current one.
    std::optional<std::string> change_key = folder.remote_rev;
    if (!change_key) {
        auto listed = list_folders(cancel);
        if (!listed) return std::unexpected(listed.error());
        for (const auto& entry : *listed)
            if (entry.remote.remote_id == folder.remote_id) change_key = entry.remote.remote_rev;
        // Reached both when the folder is not listed and when it is listed without a key.
        if (!change_key) return std::unexpected(ProviderError::NotFound{});
    }
    auto request = ews_update_folder_request(folder.remote_id, *change_key, name);
    if (!request) return std::unexpected(request.error());
    auto body = ews_soap_call((*connection)->transport, *request, cancel);
    if (!body) return std::unexpected(body.error());
    // As in create_folder, the reply is checked before its body is given away for the wording of a
    // refusal.
    auto checked = ews_check_write_response(*body, "UpdateFolderResponseMessage");
    if (!checked) {
        if (auto words = ews_folder_refusal_in_words(std::move(*body), "UpdateFolder")) return std::unexpected(*words);
        return std::unexpected(checked.error());
    }
    return {};
}

}  // namespace quillpost::ews
