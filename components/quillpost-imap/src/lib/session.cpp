/*
 * Logs an account in to its IMAP server and keeps the state that its sessions share.
 * `open_session` copies the stored connection record and hands it to `imap_login` with the
 * account's trust roots, limits and clock. The login connects, turns on TLS unless the endpoint is
 * plain, sends LOGIN and returns the session that owns the stream. The record and the set of
 * mailboxes that refuse appends each have their own reader-writer lock, while a separate timed
 * mutex lets one append run at a time.
 */
#include <mutex>

#include "lib/account.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;

// Literals are capped a little above the message limit, so that a message of exactly the limit still reads.
constexpr std::uint64_t kLiteralSlack = 64 * 1024;

ProviderError network(std::string_view text) { return ProviderError::Network{std::string(text)}; }

// RFC 5530 codes of a refusal that passes: the server is busy or the account has too many connections.
bool is_temporary_refusal(std::string_view text) {
    const auto code = response_code(text);
    if (!code) return false;
    return contracts::text::iequals_ascii(code->name, "UNAVAILABLE") ||
           contracts::text::iequals_ascii(code->name, "LIMIT") || contracts::text::iequals_ascii(code->name, "INUSE");
}

}  // namespace

// Both the client that sends STARTTLS and the session's own client take their bounds from here.
ClientLimits session_client_limits(const ImapTimeLimits& limits) {
    return ClientLimits{limits.command_inactivity, kMessageSizeLimit + kLiteralSlack};
}

ImapAccount::ImapAccount(contracts::LocalId id, const ImapProviderOptions& options)
    : id_(id),
      roots_(TrustRoots::system_and(options.extra_trust_anchors_pem)),
      limits_(options.limits),
      clock_(options.clock ? *options.clock : contracts::system_clock()),
      random_(options.random ? *options.random : contracts::system_random()) {}

contracts::DateTime ImapAccount::now() const {
    return contracts::DateTime::from_sys(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.now()));
}

contracts::ProviderResult<ConnectionRecord> ImapAccount::read_connection_record() const {
    // The record is returned as a copy, so a login goes on with the values it started with even if
    // `store_connection_record` replaces them meanwhile.
    std::shared_lock lock(record_mutex_);
    if (!record_) return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    return *record_;
}

void ImapAccount::store_connection_record(ConnectionRecord record) {
    std::unique_lock lock(record_mutex_);
    record_ = std::move(record);
}

bool ImapAccount::append_denied(const std::string& mailbox) const {
    std::shared_lock lock(denied_mutex_);
    return append_denied_.contains(mailbox);
}

void ImapAccount::deny_append(const std::string& mailbox) const {
    std::unique_lock lock(denied_mutex_);
    append_denied_.insert(mailbox);
}

// Waits in slices of 50 ms so that a cancelled caller leaves soon after the request instead of
// staying blocked behind a long append. None means cancelled. The token is looked at only after a
// failed try, so a free mutex is taken even when cancellation was already asked for. The caller
// holds the append right for as long as it keeps the returned lock.
std::optional<std::unique_lock<std::timed_mutex>> ImapAccount::lock_appends(const contracts::CancelToken& cancel) const {
    std::unique_lock lock(append_mutex_, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (cancel.stop_requested()) return std::nullopt;
    }
    return lock;
}

void ImapAccount::clear_append_denied() {
    std::unique_lock lock(denied_mutex_);
    append_denied_.clear();
}

contracts::ProviderResult<ImapSession> ImapAccount::open_session(const contracts::CancelToken& cancel) const {
    auto record = read_connection_record();
    if (!record) return std::unexpected(record.error());
    return imap_login(*record, roots_, limits_, clock_, cancel);
}

contracts::ProviderResult<ImapSession> imap_login(const ConnectionRecord& record, const TrustRoots& roots,
                                                  const ImapTimeLimits& limits, const contracts::Clock& clock,
                                                  const contracts::CancelToken& cancel, Deadline attempt_deadline) {
    const MailEndpoint& endpoint = record.imap;
    auto stream = std::make_unique<MailStream>(cancel, clock);
    // The cap is set before the first network step, so that it is in place for the connect, the
    // TLS handshake and LOGIN alike.
    stream->cap_deadlines(attempt_deadline);
    if (auto connected = stream->connect(endpoint.host, endpoint.port, limits.connect); !connected) {
        return std::unexpected(connected.error());
    }
    if (endpoint.security == MailSecurity::StartTls) {
        // The greeting is not awaited: STARTTLS goes out at once and everything before its completion is passed
        // over. What the client read beyond the completion leaves with it, unseen by TLS or the session.
        ImapClient plain(*stream, session_client_limits(limits));
        auto answer = plain.run("STARTTLS", limits.starttls);
        if (!answer) {
            stream->close();
            if (answer.error().kind == ClientError::Kind::TimedOut) return std::unexpected(network(texts::kStartTlsTimedOut));
            return std::unexpected(network(texts::kStartTlsUnavailable));
        }
    }
    // Reached by StartTls after its upgrade command and by endpoints that speak TLS from the first
    // byte. The plaintext client only borrowed the stream and is gone by now.
    if (endpoint.security != MailSecurity::Plain) {
        if (auto secured = stream->start_tls(endpoint.host, roots, limits.tls_handshake); !secured) {
            return std::unexpected(secured.error());
        }
    }
    ImapSession session(std::move(stream), session_client_limits(limits));
    auto user = quoted(record.user_name);
    auto password = quoted(record.password);
    // A name or password that cannot be quoted ends the attempt here, before any part of LOGIN is
    // sent.
    if (!user || !password) return std::unexpected(network(texts::kSignInIncomplete));
    auto answer = session.client().run("LOGIN " + *user + " " + *password, limits.login);
    if (answer) return session;
    switch (answer.error().kind) {
        case ClientError::Kind::TimedOut:
            return std::unexpected(network(texts::kSignInTimedOut));
        // Only a NO that is not temporary becomes an Auth error. Timeouts and all other failures
        // stay network errors, so a broken connection does not ask the user to sign in again.
        case ClientError::Kind::No:
            if (is_temporary_refusal(answer.error().text)) return std::unexpected(network(texts::kServerBusy));
            return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
        default:
            return std::unexpected(network(texts::kSignInIncomplete));
    }
}

}  // namespace quillpost::imap
