#pragma once
// The state that an IMAP provider object keeps between calls, and the session set-up that every operation runs.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "connection/mail_stream.hpp"
#include "connection/trust_roots.hpp"
#include "protocol/client.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/imap/mail_settings.hpp"

namespace quillpost::imap {

// The sign-in data of the last successful connection check. The password lives only in memory.
struct ConnectionRecord {
    std::string user_name;
    std::string password;
    MailEndpoint imap;
    MailEndpoint smtp;
};

// A signed-in IMAP session: owned by the operation that opened it, closed (without LOGOUT) when dropped.
class ImapSession {
  public:
    ImapSession(std::unique_ptr<MailStream> stream, ClientLimits limits)
        : stream_(std::move(stream)), client_(std::make_unique<ImapClient>(*stream_, limits)) {}

    [[nodiscard]] ImapClient& client() noexcept { return *client_; }

  private:
    std::unique_ptr<MailStream> stream_;
    std::unique_ptr<ImapClient> client_;  // refers to *stream_
};

class ImapAccount {
  public:
    ImapAccount(contracts::LocalId id, const ImapProviderOptions& options);

    [[nodiscard]] contracts::LocalId id() const noexcept { return id_; }
    [[nodiscard]] const TrustRoots& trust_roots() const noexcept { return roots_; }
    [[nodiscard]] const ImapTimeLimits& limits() const noexcept { return limits_; }
    [[nodiscard]] contracts::DateTime now() const;
    // Wall time for stamps, monotonic time for every time limit of the account's connections.
    [[nodiscard]] const contracts::Clock& clock() const noexcept { return clock_; }
    [[nodiscard]] contracts::RandomSource& random() const noexcept { return random_; }

    [[nodiscard]] contracts::ProviderResult<ConnectionRecord> read_connection_record() const;
    void store_connection_record(ConnectionRecord record);

    [[nodiscard]] bool append_denied(const std::string& mailbox) const;
    void deny_append(const std::string& mailbox) const;
    void clear_append_denied();

    // Imports through this account run one at a time: the lock is held from the duplicate search to the
    // verification. Waiting ends early with a cancellation (none answered then).
    [[nodiscard]] std::optional<std::unique_lock<std::timed_mutex>> lock_appends(
        const contracts::CancelToken& cancel) const;

    // A new signed-in session from the stored record.
    [[nodiscard]] contracts::ProviderResult<ImapSession> open_session(const contracts::CancelToken& cancel) const;

  private:
    contracts::LocalId id_;
    TrustRoots roots_;
    ImapTimeLimits limits_;
    contracts::Clock& clock_;
    contracts::RandomSource& random_;
    mutable std::shared_mutex record_mutex_;
    std::optional<ConnectionRecord> record_ QUILLPOST_GUARDED_BY(record_mutex_);
    mutable std::shared_mutex denied_mutex_;
    mutable std::set<std::string, std::less<>> append_denied_ QUILLPOST_GUARDED_BY(denied_mutex_);
    mutable std::timed_mutex append_mutex_;
};

[[nodiscard]] ClientLimits session_client_limits(const ImapTimeLimits& limits);

// Connects, secures the connection as the endpoint says (STARTTLS or implicit TLS) and signs in with LOGIN.
[[nodiscard]] contracts::ProviderResult<ImapSession> imap_login(const ConnectionRecord& record,
                                                                const TrustRoots& roots,
                                                                const ImapTimeLimits& limits,
                                                                const contracts::Clock& clock,
                                                                const contracts::CancelToken& cancel,
                                                                Deadline attempt_deadline = Deadline::max());

}  // namespace quillpost::imap
