/*
 * Stands in for an account in synchronisation tests: the caller gets its mail interface from
 * mail(), which returns this same object, so mail calls pass through here before they reach the
 * real provider. Folder synchronisation, summary look-up, batch reading and server placement
 * consult the hooks, which start empty and are then skipped. Folder synchronisation and the
 * look-up by several Message-IDs also leave a record for the test to assert on. The hooks run
 * inside the call they belong to, on the caller's thread. Hooks and records are plain members with
 * no lock, so set and read them while no call is running.
 */
#pragma once
// A provider that hands every call to a real one, with a hook that runs before each folder synchronisation: the
// tests use it to change the server's state at an exact point of a round.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"

namespace quillpost::sync::testing {

class InterposedProvider final : public contracts::AccountProvider, public contracts::MailProvider {
  public:
    // The wrapped provider must not be null, because mail() is called on it here. It must also
    // offer mail: the pointer is stored unchecked and later mail calls go straight through it. The
    // second initialiser reads the member inner_, not the parameter, which has been moved from by
    // then.
    explicit InterposedProvider(std::shared_ptr<contracts::AccountProvider> inner)
        : inner_(std::move(inner)), mail_(inner_->mail()) {}

    // Runs first in sync_folder, before fail_sync is asked, so a change made here happens even
    // when that call is then made to fail.
    std::function<void(const contracts::RemoteRef& folder)> before_sync;
    // Runs before each look-up of messages in a folder (the round's search for vanished messages).
    std::function<void(const contracts::RemoteRef& folder)> before_lookup;
    // Runs after the caller received each message of a batch read.
    std::function<void()> after_delivery;
    // Answers in place of the server when it gives an error (a connection cut at that point, say).
    std::function<std::optional<contracts::ProviderError>(const contracts::RemoteRef& folder)> fail_sync;
    // Refuses one message of a move or copy by the server, as a server that will not place that one message does:
    // it is left out of what the server is asked, and its answer is this refusal.
    std::function<std::optional<contracts::ProviderError>(const contracts::ServerPlacementRequest& message)>
        refuse_placement;
    // How often the account was looked through for messages by their Message-IDs.
    int message_id_lookups = 0;
    // The deltas the server answered, in order, each with its folder's remote id.
    std::vector<std::pair<std::string, contracts::MailDelta>> deltas;

    // AccountProvider
    contracts::AccountKind account_kind() const override { return inner_->account_kind(); }
    std::optional<std::uint64_t> received_bytes() const override { return inner_->received_bytes(); }
    contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override {
        return inner_->check_connection(credentials, settings, cancel);
    }
    contracts::ProviderResult<contracts::AccountSettings> verify_account(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override {
        return inner_->verify_account(credentials, settings, cancel);
    }
    contracts::ProviderResult<contracts::CapabilitySet> capabilities(const contracts::CancelToken& cancel) override {
        return inner_->capabilities(cancel);
    }
    // Returns the wrapper and not the real provider's mail interface. Handing out the inner one
    // would let callers go past the hooks and records without any test noticing.
    contracts::MailProvider* mail() override { return this; }
    // This and the next three answer null even if the wrapped account has such a service, so a
    // test built on this provider sees mail only.
    contracts::CalendarProvider* calendar() override { return nullptr; }
    contracts::ContactsProvider* contacts() override { return nullptr; }
    contracts::TasksProvider* tasks() override { return nullptr; }
    contracts::MailboxServicesProvider* mailbox_services() override { return nullptr; }

    // MailProvider: what a round uses is handed on; the rest is handed on too, unchanged.
    contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override {
        return mail_->list_folders(cancel);
    }
    contracts::ProviderResult<contracts::RemoteFolder> create_folder(const std::optional<contracts::RemoteRef>& parent,
                                                                     std::string_view name,
                                                                     const contracts::CancelToken& cancel) override {
        return mail_->create_folder(parent, name, cancel);
    }
    contracts::ProviderResult<void> rename_folder(const contracts::RemoteRef& folder, std::string_view name,
                                                  const contracts::CancelToken& cancel) override {
        return mail_->rename_folder(folder, name, cancel);
    }
    contracts::ProviderResult<void> delete_folder(const contracts::RemoteRef& folder,
                                                  const contracts::CancelToken& cancel) override {
        return mail_->delete_folder(folder, cancel);
    }
    bool syncs_per_folder() const override { return mail_->syncs_per_folder(); }
    contracts::ProviderResult<std::vector<contracts::MessageSummary>> recent_inbox_preview(
        const contracts::RemoteRef& inbox, std::uint32_t limit, const contracts::SyncWindow& window,
        const contracts::CancelToken& cancel) override {
        return mail_->recent_inbox_preview(inbox, limit, window, cancel);
    }
    // The order is fixed: before_sync, then fail_sync, then the real provider, then the record. A
    // change made by before_sync is therefore in place before the real provider is asked, and can
    // show up in the delta of this same call.
    contracts::ProviderResult<contracts::MailDelta> sync_folder(const contracts::RemoteRef& folder,
                                                                const std::optional<std::string>& checkpoint,
                                                                const contracts::SyncWindow& window,
                                                                const contracts::CancelToken& cancel) override {
        if (before_sync) before_sync(folder);
        if (fail_sync) {
            // An injected error ends the call here: the real provider is not asked and nothing is
            // added to deltas. An empty optional lets the call go on, so a hook can fail one
            // folder and leave the others working.
            if (auto failure = fail_sync(folder)) return std::unexpected(std::move(*failure));
        }
        auto delta = mail_->sync_folder(folder, checkpoint, window, cancel);
        // Only successful answers are recorded, as copies, because the delta itself still goes to
        // the caller. If three calls are made and the second fails, deltas holds two entries, the
        // first and the third. A folder synchronised twice has two entries under the same remote
        // id.
        if (delta) deltas.emplace_back(folder.remote_id, *delta);
        return delta;
    }
    // The real provider's batch size is kept, so a caller that splits its look-ups by it does so
    // as it would without the wrapper.
    std::size_t lookup_batch_size() const override { return mail_->lookup_batch_size(); }
    contracts::ProviderResult<std::vector<contracts::MessageSummary>> fetch_summaries(
        const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override {
        // Runs once for each call, not for each id: a look-up of 40 ids made in two calls runs the
        // hook twice. The real provider is asked afterwards, so a message removed here is already
        // gone when it looks.
        if (before_lookup) before_lookup(folder);
        return mail_->fetch_summaries(folder, remote_ids, cancel);
    }
    // No hook runs here. A test that relies on before_lookup needs the round to look messages up
    // through fetch_summaries.
    contracts::ProviderResult<std::optional<std::vector<contracts::MessageMembership>>> reconcile_account(
        std::span<const contracts::RemoteRef> folders, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override {
        return mail_->reconcile_account(folders, remote_ids, cancel);
    }
    contracts::ProviderResult<void> fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                       const contracts::RawMessageSink& deliver,
                                                       const contracts::CancelToken& cancel) override {
        // Without a hook the caller's sink is passed on as it is, with no wrapper around it.
        if (!after_delivery) return mail_->fetch_raw_messages(messages, deliver, cancel);
        // The wrapping sink captures by reference, both the caller's deliver and this object, so
        // it is valid only while this call runs.
        return mail_->fetch_raw_messages(
            messages,
            [&](std::size_t index, contracts::ProviderResult<contracts::MessageBytes> read) {
                // The caller's sink comes first, so the hook sees the state after the message was
                // handled. The hook also runs when the read carries an error, since the result is
                // handed on without being looked at. The index is passed unchanged.
                deliver(index, std::move(read));
                after_delivery();
            },
            cancel);
    }
    // Reading a single message does not run after_delivery; only the batch read above does.
    contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override {
        return mail_->fetch_raw_message(message, cancel);
    }
    contracts::ProviderResult<contracts::MessageBytes> fetch_partial_message(
        const contracts::RemoteRef& message, std::string_view part_id, const contracts::CancelToken& cancel) override {
        return mail_->fetch_partial_message(message, part_id, cancel);
    }
    // The stream comes directly from the real provider, so nothing here sees what it reports.
    contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> open_push(
        std::span<const contracts::RemoteRef> folders, const contracts::CancelToken& cancel) override {
        return mail_->open_push(folders, cancel);
    }
    contracts::ProviderResult<void> set_flags(std::span<const contracts::RemoteRef> messages,
                                              const contracts::FlagsPatch& patch,
                                              const contracts::CancelToken& cancel) override {
        return mail_->set_flags(messages, patch, cancel);
    }
    contracts::ProviderResult<void> set_stored_flags(std::span<const contracts::RemoteRef> messages,
                                                     const contracts::FlagsPatch& patch,
                                                     const contracts::CancelToken& cancel) override {
        return mail_->set_stored_flags(messages, patch, cancel);
    }
    void disown_stored_flags(std::span<const contracts::RemoteRef> messages) override {
        mail_->disown_stored_flags(messages);
    }
    contracts::ProviderResult<void> set_keywords(std::span<const contracts::RemoteRef> messages,
                                                 std::span<const std::string> add, std::span<const std::string> remove,
                                                 const contracts::CancelToken& cancel) override {
        return mail_->set_keywords(messages, add, remove, cancel);
    }
    // refuse_placement is not asked here or in copy_messages; it acts only on place_on_server.
    contracts::ProviderResult<void> move_messages(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::RemoteRef& target,
                                                  const contracts::CancelToken& cancel) override {
        return mail_->move_messages(messages, target, cancel);
    }
    contracts::ProviderResult<void> copy_messages(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::RemoteRef& target,
                                                  const contracts::CancelToken& cancel) override {
        return mail_->copy_messages(messages, target, cancel);
    }
    contracts::ProviderResult<void> delete_messages(std::span<const contracts::RemoteRef> messages, bool permanent,
                                                    const contracts::CancelToken& cancel) override {
        return mail_->delete_messages(messages, permanent, cancel);
    }
    contracts::ProviderResult<contracts::RemoteRef> save_draft(const contracts::RemoteRef& folder,
                                                               const contracts::MessageBytes& mime,
                                                               const std::optional<contracts::RemoteRef>& replaces,
                                                               const contracts::CancelToken& cancel) override {
        return mail_->save_draft(folder, mime, replaces, cancel);
    }
    contracts::ProviderResult<contracts::SendReceipt> send_message(const contracts::MessageBytes& mime,
                                                                   const contracts::SmtpEnvelope& envelope,
                                                                   bool save_to_sent,
                                                                   const contracts::CancelToken& cancel) override {
        return mail_->send_message(mime, envelope, save_to_sent, cancel);
    }
    // Splits the request, sends on what was not refused, and merges the answers back into the
    // caller's order. With messages A, B, C and B refused, the server is asked for A and C and
    // answers a, c; the caller receives a, the refusal, c.
    contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string> claimed, const contracts::CancelToken& cancel) override {
        std::vector<contracts::ServerPlacementRequest> asked;
        // Holds one entry for each message, in request order, with an empty optional where the
        // server is to be asked. The merge below depends on this: the number of empty entries
        // equals asked.size().
        std::vector<std::optional<contracts::ProviderError>> refused;
        for (const auto& message : messages) {
            refused.push_back(refuse_placement ? refuse_placement(message) : std::nullopt);
            if (!refused.back()) asked.push_back(message);
        }
        // The call is made even when every message was refused and asked is empty. Target, move
        // and claimed go through unchanged.
        auto placed = mail_->place_on_server(asked, target, move, claimed, cancel);
        // An error, or an answer whose length does not match what was asked, goes back as it came,
        // and the refusals are then not reported. The length check also keeps the iterator below
        // from running past the end.
        if (!placed || placed->size() != asked.size()) return placed;
        std::vector<contracts::ServerPlacement> answers;
        auto next = placed->begin();
        for (auto& refusal : refused) {
            if (refusal) answers.push_back(contracts::ServerPlacement{.refused = std::move(refusal)});
            else answers.push_back(std::move(*next++));
        }
        return answers;
    }
    contracts::ProviderResult<std::vector<contracts::RemoteRef>> search_messages(
        const contracts::SearchRequest& request, const contracts::CancelToken& cancel) override {
        return mail_->search_messages(request, cancel);
    }
    // The look-up of a single Message-ID is not counted in message_id_lookups.
    contracts::ProviderResult<std::vector<contracts::RemoteRef>> find_by_message_id(
        std::string_view message_id, const contracts::CancelToken& cancel) override {
        return mail_->find_by_message_id(message_id, cancel);
    }
    contracts::ProviderResult<std::vector<std::vector<contracts::RemoteRef>>> find_by_message_ids(
        std::span<const std::string> message_ids, const contracts::CancelToken& cancel) override {
        // Counts calls, not ids: one call with 50 Message-IDs adds one. It is raised before the
        // real provider is asked, so failed look-ups count too.
        ++message_id_lookups;
        return mail_->find_by_message_ids(message_ids, cancel);
    }
    contracts::ProviderResult<contracts::MessageState> fetch_message_states(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override {
        return mail_->fetch_message_states(message, cancel);
    }
    contracts::ProviderResult<contracts::ImportOutcome> import_message(const contracts::RemoteRef& folder,
                                                                       const contracts::ImportRequest& request,
                                                                       const contracts::CancelToken& cancel) override {
        return mail_->import_message(folder, request, cancel);
    }

  private:
    // Shared ownership keeps the real provider alive as long as this wrapper. It must stay
    // declared before mail_, because members are initialised in declaration order and mail_ is
    // obtained through it.
    std::shared_ptr<contracts::AccountProvider> inner_;
    // Not owned: it is fetched once in the constructor and relies on inner_ to keep the object
    // behind it alive.
    contracts::MailProvider* mail_;
};

}  // namespace quillpost::sync::testing
