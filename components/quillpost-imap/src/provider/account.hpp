#pragma once
// The state that an IMAP provider object keeps between calls, and the session set-up that every operation runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "connection/mail_network.hpp"
#include "connection/mail_stream.hpp"
#include "connection/trust_roots.hpp"
#include "protocol/client.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "connection/mail_settings.hpp"

namespace quillpost::imap {

// The sign-in data of the last successful connection check. The password lives only in memory.
struct ConnectionRecord {
    std::string user_name;
    std::string password;
    MailEndpoint imap;
    MailEndpoint smtp;
};

class IdleSessions;

// A signed-in IMAP session, owned by the operation that uses it. When dropped it is closed (without LOGOUT), or
// offered back to the account's idle sessions if it came from there and every command on it was read to its end.
class ImapSession {
  public:
    ImapSession(std::unique_ptr<MailStream> stream, ClientLimits limits)
        : stream_(std::move(stream)), client_(std::make_unique<ImapClient>(*stream_, limits)) {}
    ImapSession(ImapSession&&) noexcept = default;
    ImapSession& operator=(ImapSession&&) = delete;
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;
    ~ImapSession();

    [[nodiscard]] ImapClient& client() noexcept { return *client_; }
    [[nodiscard]] MailStream& stream() noexcept { return *stream_; }

  private:
    friend class IdleSessions;
    ImapSession(std::unique_ptr<MailStream> stream, std::unique_ptr<ImapClient> client)
        : stream_(std::move(stream)), client_(std::move(client)) {}

    std::unique_ptr<MailStream> stream_;
    std::unique_ptr<ImapClient> client_;  // refers to *stream_
    std::weak_ptr<IdleSessions> home_;
    std::uint64_t generation_ = 0;
};

// The signed-in sessions of an account that no operation uses at the moment, kept for the next operation: signing
// in costs a connection, a TLS handshake and a LOGIN, several round trips each time. A kept session is used again
// only after it answers NOOP, which also takes in whatever the server said while it waited; one kept longer than
// the idle limit is closed. Forgetting (new sign-in data) closes them all and refuses the ones still in use.
class IdleSessions : public std::enable_shared_from_this<IdleSessions> {
  public:
    IdleSessions(std::size_t capacity, std::chrono::steady_clock::duration max_idle, const contracts::Clock& clock)
        : capacity_(capacity), max_idle_(max_idle), clock_(clock) {}

    // A kept session that still answers, bound to `cancel`; none when there is none. One that has the mailbox
    // `selected` names selected (the name as a SELECT sends it) comes first, else the one kept last.
    [[nodiscard]] std::optional<ImapSession> take(const contracts::CancelToken& cancel,
                                                  std::chrono::steady_clock::duration answer_limit,
                                                  std::string_view selected = {});
    // Marks a new session as one to keep when it is dropped; `generation` is the one read before signing in.
    void adopt(ImapSession& session, std::uint64_t generation);
    [[nodiscard]] std::uint64_t generation() const;
    void forget();

  private:
    friend class ImapSession;
    struct Idle {
        std::unique_ptr<MailStream> stream;
        std::unique_ptr<ImapClient> client;
        std::chrono::steady_clock::time_point since;
    };
    void keep(ImapSession& session);

    std::size_t capacity_;
    std::chrono::steady_clock::duration max_idle_;
    const contracts::Clock& clock_;
    mutable contracts::Mutex mutex_;
    std::vector<Idle> idle_ QUILLPOST_GUARDED_BY(mutex_);
    std::uint64_t generation_ QUILLPOST_GUARDED_BY(mutex_) = 0;
};

class ImapAccount {
  public:
    ImapAccount(contracts::LocalId id, const ImapProviderOptions& options);

    [[nodiscard]] contracts::LocalId id() const noexcept { return id_; }
    [[nodiscard]] const MailNetwork& mail_network() const noexcept { return network_; }
    [[nodiscard]] const ImapTimeLimits& limits() const noexcept { return limits_; }
    [[nodiscard]] contracts::DateTime now() const;
    // Wall time for stamps, monotonic time for every time limit of the account's connections.
    [[nodiscard]] const contracts::Clock& clock() const noexcept { return clock_; }
    [[nodiscard]] contracts::RandomSource& random() const noexcept { return random_; }
    [[nodiscard]] std::size_t new_messages_per_step() const noexcept { return new_messages_per_step_; }

    [[nodiscard]] contracts::ProviderResult<ConnectionRecord> read_connection_record() const;
    void store_connection_record(ConnectionRecord record);

    [[nodiscard]] bool append_denied(const std::string& mailbox) const;
    void deny_append(const std::string& mailbox) const;
    void clear_append_denied();

    // Mod-sequences of a mailbox that this account's own flag changes took, and nothing else, the store holding what
    // they set: (`from`, `to`] under UIDVALIDITY `validity`. A span that starts where the last one ended extends
    // it; any other replaces it.
    void note_own_flag_changes(const std::string& mailbox, std::uint32_t validity, std::uint64_t from,
                               std::uint64_t to) const;
    // Where a read of the mailbox's flag changes since `since` may start: the end of the noted span when `since`
    // lies within it (every change up to there is known), else none.
    [[nodiscard]] std::optional<std::uint64_t> past_own_flag_changes(const std::string& mailbox,
                                                                     std::uint32_t validity,
                                                                     std::uint64_t since) const;
    // Forgets what was noted of the mailbox: its next read reads every flag changed since the store's checkpoint.
    void forget_own_flag_changes(std::string_view mailbox) const;

    // Imports through this account run one at a time: the lock is held from the duplicate search to the
    // verification. Waiting ends early with a cancellation (none answered then).
    [[nodiscard]] std::optional<std::unique_lock<contracts::TimedMutex>> append_lock(
        const contracts::CancelToken& cancel) const;

    // While a flag change is readied (its mailboxes opened ahead of it, see prepare_flag_changes), that work holds
    // this lock; the change itself waits for it, so that it goes on with the selection made for it. Waiting ends
    // early with a cancellation (false then).
    [[nodiscard]] std::optional<std::unique_lock<contracts::TimedMutex>> try_readying_lock() const;
    [[nodiscard]] bool wait_until_readied(const contracts::CancelToken& cancel) const;
    // A kept session that still answers, never a new one (as IdleSessions::take).
    [[nodiscard]] std::optional<ImapSession> kept_imap_session(const contracts::CancelToken& cancel,
                                                               std::string_view selected = {}) const;

    // A signed-in session: a kept one that still answers, or a new one from the stored record.
    // `selected` prefers a kept session with that mailbox selected (as IdleSessions::take).
    [[nodiscard]] contracts::ProviderResult<ImapSession> open_imap_session(const contracts::CancelToken& cancel,
                                                                           std::string_view selected = {}) const;
    // Bytes received on the account's sessions since it was made: the signed-in exchanges, not the sign-in.
    [[nodiscard]] std::uint64_t received_bytes() const noexcept { return received_->load(std::memory_order_relaxed); }

  private:
    contracts::LocalId id_;
    MailNetwork network_;
    ImapTimeLimits limits_;
    contracts::Clock& clock_;
    contracts::RandomSource& random_;
    contracts::StoredSignIn<ConnectionRecord> record_;
    mutable contracts::SharedMutex denied_mutex_;
    mutable std::set<std::string, std::less<>> append_denied_ QUILLPOST_GUARDED_BY(denied_mutex_);
    struct OwnFlagChanges {
        std::uint32_t validity = 0;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
    };
    mutable contracts::Mutex own_changes_mutex_;
    mutable std::map<std::string, OwnFlagChanges, std::less<>> own_changes_ QUILLPOST_GUARDED_BY(own_changes_mutex_);
    // Guards no member: it orders the imports (see append_lock), whose state is on the server.
    mutable contracts::TimedMutex append_mutex_;
    // Guards no member: it orders a flag change after the readying of its mailboxes (see try_readying_lock).
    mutable contracts::TimedMutex readying_mutex_;
    std::size_t new_messages_per_step_;
    std::shared_ptr<IdleSessions> idle_;
    std::shared_ptr<std::atomic<std::uint64_t>> received_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

[[nodiscard]] ClientLimits session_client_limits(const ImapTimeLimits& limits);

// Connects, secures the connection as the endpoint says (STARTTLS or implicit TLS) and signs in with LOGIN.
[[nodiscard]] contracts::ProviderResult<ImapSession> imap_login(
    const ConnectionRecord& record, const MailNetwork& mail_network, const ImapTimeLimits& limits,
    const contracts::Clock& clock, const contracts::CancelToken& cancel, Deadline attempt_deadline = Deadline::max());

}  // namespace quillpost::imap
