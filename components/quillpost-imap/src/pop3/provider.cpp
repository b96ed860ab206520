/*
 * Implements the POP3 provider as a thin layer over the functions that do the mail work. Reading
 * starts from a copy of the stored configuration, from which pop3_connect makes a signed-in
 * session for a single operation. Sending turns the same configuration into a short-lived IMAP
 * account object and lets the SMTP code submit through it. Operations that POP3 cannot carry out
 * return an unsupported error at once, with a text that names the feature, and open no connection.
 */
#include "quillpost/contracts/texts.hpp"
#include "pop3/pop3_provider.hpp"

#include "pop3/mail.hpp"
#include "provider/account.hpp"
#include "smtp/submission.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

using contracts::sign_in_required;
using contracts::unsupported;

}  // namespace

// Sets only mail and the size limit; the other capabilities keep the defaults of CapabilitySet.
// The limit is the one fetch_raw_message enforces, so the announced and the enforced maximum move
// together when the constant changes.
contracts::CapabilitySet pop3_capabilities() {
    contracts::CapabilitySet set;
    set.mail = true;
    set.max_message_size = kMessageSizeLimit;
    return set;
}

// Hands the object out as an AccountProvider, so callers do not depend on the concrete class. The
// constructor copies the options, so the parameter may end with this call.
std::shared_ptr<contracts::AccountProvider> make_pop3_provider(contracts::LocalId account,
                                                               Pop3ProviderOptions options) {
    return std::make_shared<Pop3Provider>(account, options);
}

// Opens no connection and stores no configuration, so a new provider answers pop3_connect with the
// sign-in error until store_config has run. Without a clock in the options the system clock is
// used; a clock that is given is only referenced.
Pop3Provider::Pop3Provider(contracts::LocalId account, const Pop3ProviderOptions& options)
    : ProviderSkeleton(account, contracts::AccountKind::Pop3, pop3_capabilities()),
      options_(options),
      network_(TrustRoots::system_and(options.extra_trust_anchors_pem), options.lookup, options.connect_to),
      clock_(options.clock ? *options.clock : contracts::system_clock()) {}

// The tick of a system time point differs between platforms, so it is cast to nanoseconds
// explicitly before the conversion.
contracts::DateTime Pop3Provider::now() const {
    return contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.now()));
}

ProviderResult<Pop3Config> Pop3Provider::read_config() const {
    return config_.read();
}

// The configuration is read first, so an account without one fails before the network is touched.
// The copy also keeps host and credentials consistent with each other if a check stores a new
// configuration during the sign-in.
ProviderResult<Pop3Session> Pop3Provider::pop3_connect(const contracts::CancelToken& cancel) const {
    auto config = read_config();
    if (!config) return std::unexpected(config.error());
    return pop3_session(*config, network_, options_.limits, clock_, cancel);
}

// The provider is passed as non-const, because a successful check stores its configuration in it.
ProviderResult<contracts::ConnectionCheck> Pop3Provider::check_connection(const contracts::Credentials& credentials,
                                                                          const contracts::AccountSettings& settings,
                                                                          const contracts::CancelToken& cancel) {
    return pop3_check_connection(*this, credentials, settings, cancel, {});
}

ProviderResult<contracts::AccountSettings> Pop3Provider::verify_account(const contracts::Credentials& credentials,
                                                                        const contracts::AccountSettings& settings,
                                                                        const contracts::CancelToken& cancel) {
    return pop3_verify_account(*this, credentials, settings, cancel);
}

// Builds the identity from the stored configuration without asking the server, for example
// "pop3:mailhost:995:user". Host, port and user name all take part, so changing one of them gives
// a different identity, while a new password leaves it unchanged. An error, not an empty optional,
// reports a missing configuration.
ProviderResult<std::optional<std::string>> Pop3Provider::source_identity(const contracts::CancelToken&) {
    auto config = read_config();
    if (!config) return std::unexpected(config.error());
    // The credentials are a variant. A kind other than a password has no user name to use here, so
    // it is treated like a missing sign-in.
    const auto* password = std::get_if<contracts::CredentialsPassword>(&config->credentials);
    if (!password) return std::unexpected(sign_in_required());
    return "pop3:" + config->incoming.host + ":" + std::to_string(config->incoming.port) + ":" + password->username;
}

// The remote id has to be kPop3Inbox, since migration_inventory compares the folder it is given
// with exactly that value. "Inbox" is only the name for display and may differ from it.
ProviderResult<std::vector<contracts::RemoteFolder>> Pop3Provider::list_folders(const contracts::CancelToken&) {
    contracts::RemoteFolder inbox;
    inbox.remote = contracts::RemoteRef{account_id(), std::string(kPop3Inbox), std::nullopt};
    inbox.name = "Inbox";
    inbox.full_path = "Inbox";
    inbox.role = contracts::FolderRole::Inbox;
    return std::vector<contracts::RemoteFolder>{std::move(inbox)};
}

ProviderResult<contracts::RemoteFolder> Pop3Provider::create_folder(const std::optional<contracts::RemoteRef>&,
                                                                    std::string_view, const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Folders));
}

ProviderResult<void> Pop3Provider::rename_folder(const contracts::RemoteRef&, std::string_view,
                                                 const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Folders));
}

ProviderResult<void> Pop3Provider::delete_folder(const contracts::RemoteRef&, const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Folders));
}

ProviderResult<contracts::InventoryPage> Pop3Provider::migration_inventory(const contracts::RemoteRef& folder,
                                                                           const std::optional<std::string>& cursor,
                                                                           const contracts::CancelToken& cancel) {
    return pop3_migration_inventory(*this, folder, cursor, cancel);
}

// Translates the contract's window into days plus cutoff and leaves the round to pop3_sync_round.
// Both sync entry points end there, so a change to the sync itself reaches both.
ProviderResult<contracts::MailDelta> Pop3Provider::sync_folder(const contracts::RemoteRef& folder,
                                                               const std::optional<std::string>& checkpoint,
                                                               const contracts::SyncWindow& window,
                                                               const contracts::CancelToken& cancel) {
    Pop3SyncWindow bounds;
    // Another kind of window leaves bounds at its defaults. For a value of 30 the cutoff is
    // pop3_day_cutoff of the present time and 30; a value of 0 is refused before a connection is
    // opened.
    if (const auto* days = std::get_if<contracts::SyncWindowDays>(&window)) {
        if (days->value == 0) return std::unexpected(contracts::protocol_error(contracts::kMailPeriodMustBePositive));
        bounds.days = days->value;
        bounds.cutoff = pop3_day_cutoff(now(), days->value);
    }
    return pop3_sync_round(*this, folder, checkpoint, bounds, cancel);
}

// The cutoff comes from the caller and not from now(), so it does not move between two calls of
// one longer run.
ProviderResult<contracts::MailDelta> Pop3Provider::sync_folder_bounded(const contracts::RemoteRef& folder,
                                                                       const std::optional<std::string>& checkpoint,
                                                                       const contracts::BoundedWindow& window,
                                                                       const contracts::CancelToken& cancel) {
    return pop3_sync_round(*this, folder, checkpoint, Pop3SyncWindow{window.days, window.cutoff}, cancel);
}

ProviderResult<std::vector<contracts::MessageSummary>> Pop3Provider::fetch_summaries(
    const contracts::RemoteRef& folder, std::span<const std::string> remote_ids, const contracts::CancelToken& cancel) {
    return pop3_fetch_summaries(*this, folder, remote_ids, cancel);
}

ProviderResult<contracts::MessageBytes> Pop3Provider::fetch_raw_message(const contracts::RemoteRef& message,
                                                                        const contracts::CancelToken& cancel) {
    return pop3_fetch_raw_message(*this, message, cancel);
}

// POP3 can send a whole message, or its header with the first body lines, but it has no command
// for a single MIME part.
ProviderResult<contracts::MessageBytes> Pop3Provider::fetch_partial_message(const contracts::RemoteRef&,
                                                                            std::string_view,
                                                                            const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3PartialRetrieval));
}

// A POP3 server does not announce new mail by itself, so there is no stream to open.
ProviderResult<std::unique_ptr<contracts::PushStream>> Pop3Provider::open_push(std::span<const contracts::RemoteRef>,
                                                                              const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Push));
}

// Checks the references in order and stops at the first bad one, so one bad reference fails the
// whole call. An empty list succeeds.
ProviderResult<void> Pop3Provider::set_flags(std::span<const contracts::RemoteRef> messages,
                                             const contracts::FlagsPatch&, const contracts::CancelToken&) {
    // POP3 keeps no flags: the local store holds them; only the references are checked.
    for (const auto& message : messages) {
        if (!owns(message) || message.remote_id.empty())
            return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }
    return {};
}

ProviderResult<void> Pop3Provider::set_keywords(std::span<const contracts::RemoteRef>, std::span<const std::string>,
                                                std::span<const std::string>, const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Keywords));
}

ProviderResult<void> Pop3Provider::move_messages(std::span<const contracts::RemoteRef>, const contracts::RemoteRef&,
                                                 const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Moves));
}

ProviderResult<void> Pop3Provider::copy_messages(std::span<const contracts::RemoteRef>, const contracts::RemoteRef&,
                                                 const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Copies));
}

// The permanent flag is not looked at: both kinds of deletion are refused, and the message stays
// in the maildrop.
ProviderResult<void> Pop3Provider::delete_messages(std::span<const contracts::RemoteRef>, bool,
                                                   const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3SourceDeletion));
}

ProviderResult<contracts::RemoteRef> Pop3Provider::save_draft(const contracts::RemoteRef&,
                                                              const contracts::MessageBytes&,
                                                              const std::optional<contracts::RemoteRef>&,
                                                              const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Drafts));
}

// Order matters here: configuration and credentials are checked before the temporary account is
// built, so an account that is not signed in fails without an SMTP connection. The returned
// receipt or error is that of smtp_send_message, unchanged.
ProviderResult<contracts::SendReceipt> Pop3Provider::send_message(const contracts::MessageBytes& mime,
                                                                  const contracts::SmtpEnvelope& envelope,
                                                                  bool save_to_sent,
                                                                  const contracts::CancelToken& cancel) {
    auto config = read_config();
    if (!config) return std::unexpected(config.error());
    // This pointer looks into config, so config has to stay alive until the connection record
    // below has been filled.
    const auto* password = std::get_if<contracts::CredentialsPassword>(&config->credentials);
    if (!password) return std::unexpected(sign_in_required());
    // The IMAP account's submission, over the same stored endpoints and credentials. The folder list it asks for
    // a Sent copy is this provider's: the one Inbox, so no copy is stored.
    ImapProviderOptions smtp_options;
    // Anchors, lookup and connect_to are carried over so that sending resolves and verifies
    // servers as reading does. An option left out here would apply to POP3 only.
    smtp_options.extra_trust_anchors_pem = options_.extra_trust_anchors_pem;
    smtp_options.connect_to = options_.connect_to;
    smtp_options.lookup = options_.lookup;
    smtp_options.limits = options_.smtp_limits;
    // Shares this provider's clock, so time limits in the submission follow the same time source,
    // including one passed in through the options.
    smtp_options.clock = &clock_;
    ImapAccount transient(account_id(), smtp_options);
    // The submission reads its endpoint and sign-in from the account's record, so the record must
    // be stored before the call below.
    transient.store_connection_record(
        ConnectionRecord{password->username, password->password, config->incoming, config->outgoing});
    // Two objects take part: transient supplies the connection, and *this is the provider asked
    // for folders. transient lives on this stack frame and ends with the call.
    return smtp_send_message(transient, *this, mime, envelope, save_to_sent, cancel);
}

// Uses the submission's own rule, since the errors of send_message come from that code.
bool Pop3Provider::send_never_began(const contracts::ProviderError& error) const {
    return smtp_send_never_began(error);
}

// POP3 has no search command, so a search would mean downloading the messages.
ProviderResult<std::vector<contracts::RemoteRef>> Pop3Provider::search_messages(const contracts::SearchRequest&,
                                                                               const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Search));
}

ProviderResult<contracts::MessageState> Pop3Provider::fetch_message_states(const contracts::RemoteRef& message,
                                                                           const contracts::CancelToken& cancel) {
    return pop3_fetch_message_states(*this, message, cancel);
}

// POP3 only reads a maildrop; it has no command to put a message into it.
ProviderResult<contracts::ImportOutcome> Pop3Provider::import_message(const contracts::RemoteRef&,
                                                                      const contracts::ImportRequest&,
                                                                      const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPop3Import));
}

}  // namespace quillpost::imap
