#pragma once
// One signed-in POP3 connection, owned by the single operation that opened it, and the exchanges on it: lines,
// commands with their status line, multi-line replies, QUIT. Dropping a session closes the connection without a
// word to the server.
//
// Every wait is bounded twice over: by the step's own limit (a command, a reply, QUIT) and by the limits of the
// enclosing work (the sign-in, a check's inventory, a verification's attempt). A wait that ends at one of them
// fails with that limit's text.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/mail_network.hpp"
#include "connection/mail_stream.hpp"
#include "connection/trust_roots.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "connection/mail_settings.hpp"
#include "quillpost/imap/pop3_provider.hpp"

namespace quillpost::imap {

inline constexpr std::size_t kPop3LineLimit = 8192;

// The connection configuration a successful check stores. The password lives only in memory.
struct Pop3Config {
    MailEndpoint incoming;
    MailEndpoint outgoing;
    contracts::Credentials credentials;
};

// An outer limit and the Network text of a wait that it ends.
struct TimeBound {
    Deadline deadline;
    contracts::Text text;
};

class Pop3Session {
  public:
    Pop3Session(std::unique_ptr<MailStream> stream, const Pop3TimeLimits& limits, std::vector<TimeBound> bounds)
        : stream_(std::move(stream)), limits_(limits), bounds_(std::move(bounds)) {}

    // The next line with its line end (LF, or CR LF), at most `limit` bytes long, appended to `out`.
    [[nodiscard]] contracts::ProviderResult<void> read_line_into(std::string& out, std::uint64_t limit);
    // Writes the command and CR LF, and reads its status line within the command limit (or `step`, when earlier).
    [[nodiscard]] contracts::ProviderResult<std::string> command(std::string_view text, Deadline step = Deadline::max());

    [[nodiscard]] bool has_unread_bytes() const noexcept { return filled_ > position_; }
    [[nodiscard]] MailStream& stream() noexcept { return *stream_; }
    [[nodiscard]] const Pop3TimeLimits& limits() const noexcept { return limits_; }

    // While pushed, every wait also ends at the bound's deadline.
    void push_bound(TimeBound bound) { bounds_.push_back(bound); }
    void pop_bound() { bounds_.pop_back(); }

    // The step's deadline lowered to the outer bounds, and the error of a wait that ended at it.
    [[nodiscard]] Deadline effective(Deadline step) const noexcept;
    [[nodiscard]] contracts::ProviderError timed_out(Deadline step, contracts::Text step_text) const;

  private:
    std::unique_ptr<MailStream> stream_;
    Pop3TimeLimits limits_;
    std::vector<TimeBound> bounds_;
    std::array<char, kPop3LineLimit> buffer_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    Deadline step_ = Deadline::max();  // the deadline of the exchange under way
    contracts::Text step_text_;
};

// Pushes a bound for the length of a scope. The session must not move meanwhile.
class ScopedBound {
  public:
    ScopedBound(Pop3Session& session, TimeBound bound) : session_(session) { session_.push_bound(bound); }
    ~ScopedBound() { session_.pop_bound(); }
    ScopedBound(const ScopedBound&) = delete;
    ScopedBound& operator=(const ScopedBound&) = delete;

  private:
    Pop3Session& session_;
};

[[nodiscard]] contracts::ProviderResult<std::string> pop3_read_line(Pop3Session& session, std::uint64_t limit);
[[nodiscard]] contracts::ProviderResult<std::string> pop3_command(Pop3Session& session, std::string_view command);
// The reply's data after dot-unstuffing, line ends as received, without the status and terminating lines.
// `expected_size` (at most `limit`) is reserved up front, so that a message of known size is read into one buffer.
[[nodiscard]] contracts::ProviderResult<std::string> pop3_multiline_command(Pop3Session& session,
                                                                            std::string_view command,
                                                                            std::uint64_t limit,
                                                                            std::uint64_t expected_size = 0);
// Connects through `network` and secures the connection as the endpoint says (implicit TLS, or STLS after the
// greeting), without signing in. `bounds` are outer limits that stay on the session.
[[nodiscard]] contracts::ProviderResult<Pop3Session> pop3_open(
    const MailEndpoint& endpoint, const MailNetwork& mail_network, const Pop3TimeLimits& limits,
    const contracts::Clock& clock, const contracts::CancelToken& cancel, std::vector<TimeBound> bounds = {});
// Connects, secures the connection as the endpoint says (implicit TLS or STLS) and signs in with USER and PASS,
// all within the sign-in limit. `bounds` are outer limits that stay on the session.
[[nodiscard]] contracts::ProviderResult<Pop3Session> pop3_session(
    const Pop3Config& config, const MailNetwork& mail_network, const Pop3TimeLimits& limits,
    const contracts::Clock& clock, const contracts::CancelToken& cancel, std::vector<TimeBound> bounds = {});
// Never fails: whatever QUIT gets (an answer, an error, silence past the QUIT limit) is dropped.
void pop3_quit(Pop3Session& session);

}  // namespace quillpost::imap
