/*
 * Signs in to an IMAP server and keeps finished sessions for the next caller. open_imap_session()
 * first takes an idle session that still answers, and otherwise reads the stored connection record
 * and goes through imap_login(): connect, TLS as the endpoint asks, LOGIN. A session with a home
 * gives its stream and client back when it is destroyed, unless the pool is full or its generation
 * has passed. Storing a new record raises the generation, so connections signed in with earlier
 * data drop out. The account also keeps notes by mailbox, under locks of their own.
 */
#include <algorithm>
#include <iterator>
#include <mutex>

#include "mail/mailbox.hpp"
#include "provider/account.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;

// Literals are capped a little above the message limit, so that a message of exactly the limit still reads.
constexpr std::uint64_t kLiteralSlack = 64 * 1024;

ProviderError network(contracts::Text text) {
    return ProviderError::Network{text};
}

// RFC 5530 codes of a refusal that passes: the server is busy or the account has too many connections.
bool is_temporary_refusal(std::string_view text) {
    const auto code = response_code(text);
    // A refusal without a code counts as lasting, so imap_login() reports it as a sign-in problem.
    if (!code) return false;
    return contracts::text::iequals_ascii(code->name, "UNAVAILABLE") ||
           contracts::text::iequals_ascii(code->name, "LIMIT") || contracts::text::iequals_ascii(code->name, "INUSE");
}

}  // namespace

ClientLimits session_client_limits(const ImapTimeLimits& limits) {
    return ClientLimits{limits.command_inactivity, kMessageSizeLimit + kLiteralSlack, limits.command,
                        limits.command_bytes_per_second};
}

// A step size of 0 is raised to 1. The pool is held by shared_ptr because sessions point back to
// it weakly: one that outlives the pool finds no home and simply closes.
ImapAccount::ImapAccount(contracts::LocalId id, const ImapProviderOptions& options)
    : id_(id),
      network_(TrustRoots::system_and(options.extra_trust_anchors_pem), options.lookup, options.connect_to),
      limits_(options.limits),
      clock_(options.clock ? *options.clock : contracts::system_clock()),
      random_(options.random ? *options.random : contracts::system_random()),
      new_messages_per_step_(std::max<std::size_t>(options.new_messages_per_step, 1)),
      idle_(std::make_shared<IdleSessions>(options.idle_sessions, options.limits.idle_session, clock_)) {}

// A session fresh from imap_login() has no home until adopt() gives it one, and one whose stream
// or client was moved out has nothing to give back.
ImapSession::~ImapSession() {
    if (auto home = home_.lock(); home && stream_ && client_) home->keep(*this);
}

// Prefers the newest session that has `selected` open, then the newest of all. Each pass removes
// one session from the pool, so dead ones are used up until one answers or none is left.
std::optional<ImapSession> IdleSessions::take(const contracts::CancelToken& cancel,
                                              std::chrono::steady_clock::duration answer_limit,
                                              std::string_view selected) {
    for (;;) {
        Idle idle;
        std::uint64_t generation = 0;
        {
            // The lock covers only the choice and the removal. The NOOP below waits on the network
            // and must not hold up other callers.
            contracts::MutexLock lock(mutex_);
            if (idle_.empty()) return std::nullopt;
            auto chosen = std::prev(idle_.end());
            if (!selected.empty()) {
                const auto has_selected = [&](Idle& kept) {
                    const Selection* selection = kept.client->selection();
                    return selection != nullptr && selection->mailbox == selected;
                };
                if (auto found = std::ranges::find_if(idle_.rbegin(), idle_.rend(), has_selected); found != idle_.rend()) {
                    // base() of a reverse iterator points one past its element. With sessions 0, 1
                    // and 2 and the mailbox open in 0 and 1, the search stops at 1, base() is 2,
                    // and prev() gives 1 again.
                    chosen = std::prev(found.base());
                }
            }
            idle = std::move(*chosen);
            idle_.erase(chosen);
            generation = generation_;
        }
        // A session that waited too long is closed here, outside the lock, as is one that no longer answers.
        if (clock_.steady_now() - idle.since > max_idle_) continue;
        // The stream still carries the token of the operation that used it before; the NOOP and
        // all later work must follow the new caller's.
        idle.stream->use_cancellation(cancel);
        ImapSession session(std::move(idle.stream), std::move(idle.client));
        // The session has no home yet, so one that fails here is closed by its destructor instead
        // of going back to the pool.
        if (!session.client().run("NOOP", answer_limit)) continue;
        session.home_ = weak_from_this();
        // This is the generation seen when the session was taken. If forget() ran during the NOOP,
        // this caller may still use the session, but keep() will not accept it afterwards.
        session.generation_ = generation;
        return session;
    }
}

void IdleSessions::adopt(ImapSession& session, std::uint64_t generation) {
    session.home_ = weak_from_this();
    session.generation_ = generation;
}

std::uint64_t IdleSessions::generation() const {
    contracts::MutexLock lock(mutex_);
    return generation_;
}

// `closing` is declared before the lock and so destroyed after it is released: the connections
// close without blocking the pool.
void IdleSessions::forget() {
    std::vector<Idle> closing;
    contracts::MutexLock lock(mutex_);
    ++generation_;
    closing.swap(idle_);
}

// Moves the stream and client out of a session that is being destroyed. On an early return they
// stay where they are and close with it.
void IdleSessions::keep(ImapSession& session) {
    if (!session.client_->in_step()) return;
    contracts::MutexLock lock(mutex_);
    // A capacity of 0 keeps nothing. When the pool is full the returning session is dropped, not
    // an older one.
    if (session.generation_ != generation_ || idle_.size() >= capacity_) return;
    idle_.push_back(Idle{std::move(session.stream_), std::move(session.client_), clock_.steady_now()});
}

contracts::DateTime ImapAccount::now() const {
    return contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.now()));
}

contracts::ProviderResult<ConnectionRecord> ImapAccount::read_connection_record() const {
    return record_.read();
}

// The record must be stored before the generation rises: whoever then reads the new generation
// also reads the new record.
void ImapAccount::store_connection_record(ConnectionRecord record) {
    record_.store(std::move(record));
    // Sessions signed in with the earlier data are not used again.
    idle_->forget();
}

bool ImapAccount::append_denied(const std::string& mailbox) const {
    contracts::ReaderLock lock(denied_mutex_);
    return append_denied_.contains(mailbox);
}

void ImapAccount::deny_append(const std::string& mailbox) const {
    contracts::WriterLock lock(denied_mutex_);
    append_denied_.insert(mailbox);
}

// Keeps one unbroken range for each mailbox. After 10 to 14, a note of 14 to 17 extends it to 10
// to 17; a note of 20 to 22 replaces it, because what happened between 17 and 20 is not known to
// be our own. Another validity replaces it too, and an empty or backward range is ignored.
void ImapAccount::note_own_flag_changes(const std::string& mailbox, std::uint32_t validity, std::uint64_t from,
                                        std::uint64_t to) const {
    if (to <= from) return;
    contracts::MutexLock lock(own_changes_mutex_);
    auto [noted, added] = own_changes_.try_emplace(mailbox, OwnFlagChanges{validity, from, to});
    if (added) return;
    if (noted->second.validity == validity && noted->second.to == from) {
        noted->second.to = to;
    } else {
        noted->second = OwnFlagChanges{validity, from, to};
    }
}

void ImapAccount::forget_own_flag_changes(std::string_view mailbox) const {
    contracts::MutexLock lock(own_changes_mutex_);
    if (auto noted = own_changes_.find(mailbox); noted != own_changes_.end()) own_changes_.erase(noted);
}

// Tells a reader standing at `since` how far it may move on over our own changes alone. With 10 to
// 17 noted, 12 gives 17, while 9 gives nothing, since the step from 9 to 10 is not covered. Both
// ends belong to the range.
std::optional<std::uint64_t> ImapAccount::past_own_flag_changes(const std::string& mailbox, std::uint32_t validity,
                                                                std::uint64_t since) const {
    contracts::MutexLock lock(own_changes_mutex_);
    auto noted = own_changes_.find(mailbox);
    if (noted == own_changes_.end() || noted->second.validity != validity) return std::nullopt;
    if (since < noted->second.from || since > noted->second.to) return std::nullopt;
    return noted->second.to;
}

// Waits in slices of 50 ms so that a cancellation is noticed between them. The lock is tried
// first, so a free mutex is taken even when the token has already been stopped. The caller holds
// the mutex for as long as it keeps the result.
std::optional<std::unique_lock<contracts::TimedMutex>> ImapAccount::append_lock(const contracts::CancelToken& cancel) const {
    std::unique_lock lock(append_mutex_, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (cancel.stop_requested()) return std::nullopt;
    }
    return lock;
}

// Does not wait: nothing comes back while another holder is at work, and wait_until_readied() is
// the way to wait for it.
std::optional<std::unique_lock<contracts::TimedMutex>> ImapAccount::try_readying_lock() const {
    std::unique_lock lock(readying_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return lock;
}

// Takes the mutex only to learn that its holder has finished, and releases it on return. True
// therefore gives the caller no hold on it; false means the wait was cancelled.
bool ImapAccount::wait_until_readied(const contracts::CancelToken& cancel) const {
    std::unique_lock lock(readying_mutex_, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (cancel.stop_requested()) return false;
    }
    return true;
}

// Reuses a connection or gives nothing; unlike open_imap_session() it does not sign in.
std::optional<ImapSession> ImapAccount::kept_imap_session(const contracts::CancelToken& cancel,
                                                          std::string_view selected) const {
    return idle_->take(cancel, limits_.idle_check, selected);
}

void ImapAccount::clear_append_denied() {
    contracts::WriterLock lock(denied_mutex_);
    append_denied_.clear();
}

contracts::ProviderResult<ImapSession> ImapAccount::open_imap_session(const contracts::CancelToken& cancel,
                                                                      std::string_view selected) const {
    if (auto kept = idle_->take(cancel, limits_.idle_check, selected)) return std::move(*kept);
    // Read before the record. If a new record is stored during the sign-in, the session carries
    // the older generation and is not kept; the other order could put a session with old data into
    // the pool.
    const std::uint64_t generation = idle_->generation();
    auto record = read_connection_record();
    if (!record) return std::unexpected(record.error());
    auto session = imap_login(*record, network_, limits_, clock_, cancel);
    if (session) {
        // A kept session returns with the same stream, so the counter is attached only to new
        // ones.
        session->stream().count_received(received_);
        idle_->adopt(*session, generation);
    }
    return session;
}

// The returned session has no home and closes when destroyed unless the caller adopts it. On
// failure the stream goes with the function's locals.
contracts::ProviderResult<ImapSession> imap_login(const ConnectionRecord& record, const MailNetwork& mail_network,
                                                  const ImapTimeLimits& limits, const contracts::Clock& clock,
                                                  const contracts::CancelToken& cancel, Deadline attempt_deadline) {
    const MailEndpoint& endpoint = record.imap;
    auto stream = std::make_unique<MailStream>(cancel, clock);
    // Set before the first wait, so that the caller's limit holds for connecting and TLS as well
    // as for the sign-in.
    stream->cap_deadlines(attempt_deadline);
    if (auto connected = stream->connect_through(mail_network, endpoint.host, endpoint.port, limits.connect);
        !connected) {
        return std::unexpected(connected.error());
    }
    if (endpoint.security == MailSecurity::StartTls) {
        // The greeting is not awaited: STARTTLS goes out at once and everything before its completion is passed
        // over. What the client read beyond the completion leaves with it, unseen by TLS or the session.
        ImapClient plain(*stream, session_client_limits(limits));
        // Before TLS anyone on the path may answer: the bounds are tight.
        auto answer = plain.run("STARTTLS", limits.starttls, AnswerBounds::sign_in());
        if (!answer) {
            stream->close();
            if (answer.error().kind == ClientError::Kind::TimedOut) return std::unexpected(network(texts::kStartTlsTimedOut));
            // Asked before the kinds below, so that a malformed answer keeps its own error and is
            // not taken for a lost connection.
            if (is_malformed_answer(answer.error())) return std::unexpected(imap_error_to_provider(answer.error()));
            // A server that was set up for STARTTLS and now refuses it may have a man in the middle stripping it:
            // a security failure for the user to look at, never one retried in silence.
            if (answer.error().kind == ClientError::Kind::No || answer.error().kind == ClientError::Kind::Bad) {
                return std::unexpected(ProviderError(ProviderError::Tls{texts::kStartTlsUnavailable}));
            }
            return std::unexpected(network(texts::kStartTlsUnavailable));
        }
    }
    // Implicit TLS arrives here straight after connecting, STARTTLS after its completion; both
    // need the handshake before the password is sent.
    if (endpoint.security != MailSecurity::Plain) {
        if (auto secured = stream->start_tls(endpoint.host, mail_network.roots, limits.tls_handshake); !secured) {
            return std::unexpected(secured.error());
        }
    }
    ImapSession session(std::move(stream), session_client_limits(limits));
    auto user = quoted(record.user_name);
    auto password = quoted(record.password);
    // Either value may have no quoted form. Both are checked before LOGIN is put together, so no
    // partial command goes out.
    if (!user || !password) return std::unexpected(network(texts::kSignInIncomplete));
    auto answer = session.client().run("LOGIN " + *user + " " + *password, limits.login, AnswerBounds::sign_in());
    if (answer) {
        // A server need not say what it offers once signed in (and may offer more than before): without its word
        // in the answer it is asked, or the session would pass over the extensions that make rounds cheap.
        if (!session.client().note_capabilities(*answer)) {
            auto offered = session.client().run("CAPABILITY", limits.login, AnswerBounds::sign_in());
            // A failed CAPABILITY does not undo the sign-in: the session is returned without the
            // extra knowledge.
            if (offered) session.client().note_capabilities(*offered);
        }
        return session;
    }
    if (is_malformed_answer(answer.error())) return std::unexpected(imap_error_to_provider(answer.error()));
    switch (answer.error().kind) {
        case ClientError::Kind::TimedOut:
            return std::unexpected(network(texts::kSignInTimedOut));
        case ClientError::Kind::No:
            // "NO [UNAVAILABLE]" becomes a network error, which does not ask the user to sign in
            // again; a NO without one of the passing codes does.
            if (is_temporary_refusal(answer.error().text)) return std::unexpected(network(texts::kServerBusy));
            return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
        default:
            return std::unexpected(network(texts::kSignInIncomplete));
    }
}

}  // namespace quillpost::imap
