// The send probe: replays an IMAP account's outbound queue once against the test servers, and kills itself with
// SIGKILL at a named point of the mail calls, as a crash or a power cut would stop the program there.
//
//   quillpost_sync_send_probe STORE_DIR ACCOUNT_ID IMAPS_PORT SMTPS_PORT CA_PEM_FILE KILL_POINT
//
// KILL_POINT is "before:" or "after:" and the name of a mail call (save_draft, set_flags, send_message,
// delete_drafts), or "never". Exit status: 0 when the replay finished without an error, 1 when it ended with one,
// 2 on a setup failure.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/store/open_store.hpp"
#include "replay_driver.hpp"

namespace quillpost::sync::testing {
namespace {

using namespace contracts;

// Hands every call to the real provider, and dies before or after the named one.
class KillingMail : public MailProvider {
  public:
    // Keeps a reference to the real mail provider, so that object must outlive this one. The point
    // is matched as a whole string: "never", like any text that at() is not called with here,
    // matches nothing and lets the replay run to its end.
    KillingMail(MailProvider& inner, std::string point) : inner_(inner), point_(std::move(point)) {}

    // Overrides without a call to at() pass their arguments and the result straight through, so no
    // kill point can fire in them. A new kill point needs an at() call on each side of the inner
    // call, with the same "before:" and "after:" prefixes.
    ProviderResult<std::optional<std::string>> source_identity(const CancelToken& c) override {
        return inner_.source_identity(c);
    }
    ProviderResult<std::vector<RemoteFolder>> list_folders(const CancelToken& c) override {
        return inner_.list_folders(c);
    }
    ProviderResult<RemoteFolder> create_folder(const std::optional<RemoteRef>& p, std::string_view n,
                                               const CancelToken& c) override {
        return inner_.create_folder(p, n, c);
    }
    ProviderResult<void> rename_folder(const RemoteRef& f, std::string_view n, const CancelToken& c) override {
        return inner_.rename_folder(f, n, c);
    }
    ProviderResult<void> delete_folder(const RemoteRef& f, const CancelToken& c) override {
        return inner_.delete_folder(f, c);
    }
    ProviderResult<RemoteRef> prepare_folder_rename(const RemoteRef& f, const CancelToken& c) override {
        return inner_.prepare_folder_rename(f, c);
    }
    ProviderResult<RemoteRef> rename_folder_prepared(const RemoteRef& f, std::string_view n,
                                                     const CancelToken& c) override {
        return inner_.rename_folder_prepared(f, n, c);
    }
    ProviderResult<std::optional<FolderRelocation>> resume_folder_rename(const RemoteRef& f,
                                                                         std::span<const RemoteRef> a,
                                                                         std::span<const RemoteRef> b,
                                                                         const CancelToken& c) override {
        return inner_.resume_folder_rename(f, a, b, c);
    }
    ProviderResult<void> delete_folder_permanently(const RemoteRef& f, const CancelToken& c) override {
        return inner_.delete_folder_permanently(f, c);
    }
    ProviderResult<void> empty_trash_recursive(const RemoteRef& f, const CancelToken& c) override {
        return inner_.empty_trash_recursive(f, c);
    }
    ProviderResult<InventoryPage> migration_inventory(const RemoteRef& f, const std::optional<std::string>& cursor,
                                                      const CancelToken& c) override {
        return inner_.migration_inventory(f, cursor, c);
    }
    bool syncs_per_folder() const override { return inner_.syncs_per_folder(); }
    ProviderResult<std::vector<MessageSummary>> recent_inbox_preview(const RemoteRef& i, std::uint32_t l,
                                                                     const SyncWindow& w,
                                                                     const CancelToken& c) override {
        return inner_.recent_inbox_preview(i, l, w, c);
    }
    ProviderResult<MailDelta> sync_folder(const RemoteRef& f, const std::optional<std::string>& k, const SyncWindow& w,
                                          const CancelToken& c) override {
        return inner_.sync_folder(f, k, w, c);
    }
    ProviderResult<MailDelta> sync_folder_bounded(const RemoteRef& f, const std::optional<std::string>& k,
                                                  const BoundedWindow& w, const CancelToken& c) override {
        return inner_.sync_folder_bounded(f, k, w, c);
    }
    // Answered by the real provider, like syncs_per_folder, so that wrapping it does not change
    // what callers see of its limits.
    std::size_t lookup_batch_size() const override { return inner_.lookup_batch_size(); }
    ProviderResult<std::vector<MessageSummary>> fetch_summaries(const RemoteRef& f, std::span<const std::string> ids,
                                                                const CancelToken& c) override {
        return inner_.fetch_summaries(f, ids, c);
    }
    ProviderResult<std::optional<std::vector<MessageMembership>>> reconcile_account(std::span<const RemoteRef> f,
                                                                                    std::span<const std::string> ids,
                                                                                    const CancelToken& c) override {
        return inner_.reconcile_account(f, ids, c);
    }
    ProviderResult<MessageBytes> fetch_raw_message(const RemoteRef& m, const CancelToken& c) override {
        return inner_.fetch_raw_message(m, c);
    }
    ProviderResult<MessageBytes> fetch_partial_message(const RemoteRef& m, std::string_view p,
                                                       const CancelToken& c) override {
        return inner_.fetch_partial_message(m, p, c);
    }
    ProviderResult<std::unique_ptr<PushStream>> open_push(std::span<const RemoteRef> f, const CancelToken& c) override {
        return inner_.open_push(f, c);
    }
    // Dying before the inner call means this call has asked nothing of the server. Dying after it
    // means the real provider has finished, but the caller has not yet seen the result.
    ProviderResult<void> set_flags(std::span<const RemoteRef> m, const FlagsPatch& p, const CancelToken& c) override {
        at("before:set_flags");
        auto done = inner_.set_flags(m, p, c);
        // Reached whether the inner call succeeded or failed, since the result is not looked at.
        // Holding it in a local is what puts this point between the end of the work and the return
        // to the caller.
        at("after:set_flags");
        return done;
    }
    ProviderResult<void> set_keywords(std::span<const RemoteRef> m, std::span<const std::string> a,
                                      std::span<const std::string> r, const CancelToken& c) override {
        return inner_.set_keywords(m, a, r, c);
    }
    ProviderResult<void> move_messages(std::span<const RemoteRef> m, const RemoteRef& t,
                                       const CancelToken& c) override {
        return inner_.move_messages(m, t, c);
    }
    ProviderResult<void> move_messages_from(std::span<const RemoteRef> m, const RemoteRef& s, const RemoteRef& t,
                                            const CancelToken& c) override {
        return inner_.move_messages_from(m, s, t, c);
    }
    ProviderResult<void> copy_messages(std::span<const RemoteRef> m, const RemoteRef& t,
                                       const CancelToken& c) override {
        return inner_.copy_messages(m, t, c);
    }
    // Has no kill point of its own: "before:delete_messages" would never fire, even though
    // delete_drafts has a pair.
    ProviderResult<void> delete_messages(std::span<const RemoteRef> m, bool p, const CancelToken& c) override {
        return inner_.delete_messages(m, p, c);
    }
    ProviderResult<void> delete_drafts(std::span<const RemoteRef> m, const CancelToken& c) override {
        at("before:delete_drafts");
        auto done = inner_.delete_drafts(m, c);
        at("after:delete_drafts");
        return done;
    }
    ProviderResult<void> delete_source_message(const RemoteRef& m, const CancelToken& c) override {
        return inner_.delete_source_message(m, c);
    }
    // With "after:save_draft" the returned RemoteRef dies with the process, so nothing the caller
    // would have done with it has happened, while the real provider has already completed its
    // call.
    ProviderResult<RemoteRef> save_draft(const RemoteRef& f, const MessageBytes& b, const std::optional<RemoteRef>& r,
                                         const CancelToken& c) override {
        at("before:save_draft");
        auto saved = inner_.save_draft(f, b, r, c);
        at("after:save_draft");
        return saved;
    }
    // The two points bracket the submission. "before:send_message" stops with this message not yet
    // handed to the real provider; "after:send_message" stops once that provider has returned but
    // before the receipt reaches the replay, so a later run on the same store starts without it.
    ProviderResult<SendReceipt> send_message(const MessageBytes& b, const SmtpEnvelope& e, bool s,
                                             const CancelToken& c) override {
        at("before:send_message");
        auto sent = inner_.send_message(b, e, s, c);
        at("after:send_message");
        return sent;
    }
    // The error came from the real provider, even when it passed through send_message above, so
    // that provider is also the one to judge it.
    bool send_never_began(const ProviderError& e) const override { return inner_.send_never_began(e); }
    ProviderResult<std::vector<RemoteRef>> search_messages(const SearchRequest& r, const CancelToken& c) override {
        return inner_.search_messages(r, c);
    }
    ProviderResult<MessageState> fetch_message_states(const RemoteRef& m, const CancelToken& c) override {
        return inner_.fetch_message_states(m, c);
    }
    ProviderResult<MessagePlacement> fetch_summaries_by_ref(const RemoteRef& m, std::span<const RemoteRef> f,
                                                            const CancelToken& c) override {
        return inner_.fetch_summaries_by_ref(m, f, c);
    }
    ProviderResult<ImportOutcome> import_message(const RemoteRef& f, const ImportRequest& r,
                                                 const CancelToken& c) override {
        return inner_.import_message(f, r, c);
    }

  private:
    // Kills the process at the first call whose point equals the chosen one. With
    // "after:send_message", the "before:send_message" check does not match, the inner send runs,
    // and the next check matches. SIGKILL cannot be caught or blocked, so no destructor, exit
    // handler or buffer flush runs, and the parent sees a death by signal instead of an exit
    // status.
    void at(std::string_view point) const {
        if (point == point_) ::raise(SIGKILL);
    }

    // Not owned; KillingProvider keeps the owner alive next to this object.
    MailProvider& inner_;
    std::string point_;
};

// Puts KillingMail in the place of the real mail provider and forwards everything else. The replay
// takes a whole AccountProvider, so the swap has to be made at this level.
class KillingProvider : public AccountProvider {
  public:
    // The inner provider must offer mail, because the pointer is dereferenced here. The second
    // initialiser reads the member inner_, since the parameter inner is already empty after the
    // move.
    KillingProvider(std::shared_ptr<AccountProvider> inner, std::string point)
        : inner_(std::move(inner)), mail_(*inner_->mail(), std::move(point)) {}

    AccountKind account_kind() const override { return inner_->account_kind(); }
    std::optional<std::uint64_t> received_bytes() const override { return inner_->received_bytes(); }
    ProviderResult<ConnectionCheck> check_connection(const Credentials& k, const AccountSettings& s,
                                                     const CancelToken& c) override {
        return inner_->check_connection(k, s, c);
    }
    ProviderResult<CapabilitySet> capabilities(const CancelToken& c) override { return inner_->capabilities(c); }
    // The one accessor that does not forward: this is how the kill points get into the replay. The
    // pointer is to a member, so it is valid only while this provider lives.
    MailProvider* mail() override { return &mail_; }
    CalendarProvider* calendar() override { return inner_->calendar(); }
    ContactsProvider* contacts() override { return inner_->contacts(); }
    TasksProvider* tasks() override { return inner_->tasks(); }
    MailboxServicesProvider* mailbox_services() override { return inner_->mailbox_services(); }

  private:
    // Must stay declared before mail_. Members are built in this order, so mail_ can take its
    // reference from inner_, and destroyed in reverse, so the reference does not outlast the
    // provider.
    std::shared_ptr<AccountProvider> inner_;
    KillingMail mail_;
};

// Opens the store, signs in with the real provider, wraps it and replays once. The count of 7 is
// the program name plus the six arguments.
int run(int argc, char** argv) {
    if (argc != 7) return 2;
    auto store = store::open_store(argv[1]);
    if (!store) return 2;
    const LocalId account(std::stoll(argv[2]));
    std::ifstream ca_file(argv[5]);
    std::stringstream ca;
    ca << ca_file.rdbuf();
    // The connection check runs on the unwrapped provider and always as kSender. The PEM text is
    // added to its extra trust anchors.
    auto provider = signed_in(account, kSender, static_cast<std::uint16_t>(std::stoi(argv[3])),
                              static_cast<std::uint16_t>(std::stoi(argv[4])), ca.str());
    if (!provider) return 2;
    auto killing = std::make_shared<KillingProvider>(std::move(provider), argv[6]);
    // Blocks until the replay ends or the two-minute wait runs out, with the default limit of 20
    // operations. When the kill point is hit, this call does not return.
    auto replayed = replay_once(*store, killing, account);
    if (!replayed) return 2;
    // There are two layers to open: the optional, empty when the replay did not finish in time,
    // and inside it the replay's own result, which holds an error or a count.
    if (!*replayed) {
        std::fprintf(stderr, "%s\n", sync_store_error_text(replayed->error()).english().c_str());
        return 1;
    }
    // Also the outcome when the chosen point was never reached, for example "after:delete_drafts"
    // with a queue that deletes no drafts. The count is not reported.
    return 0;
}

}  // namespace
}  // namespace quillpost::sync::testing

int main(int argc, char** argv) {
    return quillpost::sync::testing::run(argc, argv);
}
