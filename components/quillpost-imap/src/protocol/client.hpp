#pragma once
// The IMAP command runner over one mail stream: writes tagged commands and gathers the server's responses up to
// the tagged completion. Every read is bounded by an inactivity limit, every command by an overall deadline sized to
// its work (or its own limit where it has one), and what a command takes in by bounds sized from what it can
// legitimately return, so that a hostile or broken server can neither hold a command nor fill the memory.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection/mail_stream.hpp"
#include "protocol/response.hpp"

namespace quillpost::imap {

struct ClientError {
    enum class Kind : std::uint8_t {
        No,          // the command was answered NO
        Bad,         // answered BAD
        TimedOut,    // the command's limit or the inactivity limit passed
        Cancelled,
        Closed,      // the server ended the connection (a BYE included)
        Io,          // reading or writing failed
        Unreadable,  // the server's bytes are no IMAP response
        Refused,     // an argument that cannot be sent (a line break in a quoted string)
        TooLarge,    // a literal past the cap
        Excessive,   // the answer went past what the command can return (its bounds)
    };
    Kind kind = Kind::Io;
    std::string text;  // NO and BAD: the completion's text, response code included
};

struct CommandResult {
    std::vector<Response> untagged;
    Response completion;
};

struct ClientLimits {
    std::chrono::steady_clock::duration inactivity = std::chrono::seconds(60);
    std::uint64_t literal_bytes = 0;
    // A command without a limit of its own ends by `command` after it started, plus the time the bytes it has moved
    // so far take at `bytes_per_second`: the inactivity limit alone restarts on every byte, and a server dripping
    // one byte now and then would hold the command for ever.
    std::chrono::steady_clock::duration command = std::chrono::minutes(2);
    std::uint64_t bytes_per_second = 32 * 1024;
};

// What one command may take in. Past any bound the command ends with `Excessive` and the connection is dropped.
// Unsolicited news that no caller reads (EXISTS, RECENT and EXPUNGE counts, status lines without a response code)
// is passed over as it arrives instead of being kept; it still counts against `responses` and `total_bytes`.
// Weights are as `ParserLimits::response_bytes` counts them.
struct AnswerBounds {
    std::size_t line_bytes = 1024 * 1024;             // one response outside its literals
    std::uint64_t response_bytes = 8 * 1024 * 1024;   // one response
    std::uint64_t kept_bytes = 64 * 1024 * 1024;      // the responses `run` keeps, together
    std::uint64_t total_bytes = 128 * 1024 * 1024;    // every response of the command, kept or passed over
    std::size_t responses = 1'000'000;                // untagged responses, kept or passed over

    // Before TLS and until signed in: a greeting, a few status lines, a capability list.
    [[nodiscard]] static AnswerBounds sign_in();
    // A SEARCH whose answer names at most `matches` UIDs (a mailbox's message count, a set's size).
    [[nodiscard]] static AnswerBounds search(std::uint64_t matches);
    // A FETCH of `count` whole messages of `bytes` together, one literal each.
    [[nodiscard]] static AnswerBounds messages(std::uint64_t bytes, std::uint64_t count);
};

// What the SELECT of the mailbox the session has selected answered. It holds while that mailbox stays selected:
// within one selection the server keeps every message's UID (RFC 3501 2.3.1.1), and a server that cannot (the
// mailbox deleted under it) ends the session or announces a new UIDVALIDITY, either of which forgets it.
struct Selection {
    std::string mailbox;  // as the SELECT named it
    std::uint32_t validity = 0;
    std::optional<std::uint64_t> highest_modseq;
    std::optional<std::uint32_t> uidnext;
    // The checkpoint that the last step of a folder read in steps, read on this selection, handed back: the next
    // step, asked with it, goes on reading on it.
    std::string continued_by;
};

class ImapClient {
  public:
    ImapClient(MailStream& stream, ClientLimits limits);

    // Sends "<tag> <command>" and gathers every response up to its tagged completion; a completion other than OK
    // is an error. `limit` bounds the whole exchange (without one, the command deadline of `ClientLimits` does); the
    // inactivity limit bounds each wait for bytes, and `bounds` what the answer may hold.
    [[nodiscard]] std::expected<CommandResult, ClientError> run(
        std::string_view command, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt,
        const AnswerBounds& bounds = {});

    // A command with one synchronising literal: sends "<tag> <head> {n}", waits for the server's continuation
    // request, then sends the literal's bytes and `tail` and gathers the responses as `run` does. A completion in
    // place of the continuation request is that completion's error.
    [[nodiscard]] std::expected<CommandResult, ClientError> run_with_literal(
        std::string_view head, std::string_view literal, std::string_view tail = {},
        std::optional<std::chrono::steady_clock::duration> limit = std::nullopt, const AnswerBounds& bounds = {});

    // A command of several literals (a MULTIAPPEND): "<tag> <parts[0]> {n}" then literal 0, each later part and its
    // literal, and the line's end; `parts` and `literals` are as many. Each literal waits for the server's
    // continuation request, or with `non_synchronising` (the server offers LITERAL+) goes at once as "{n+}". A
    // completion in place of a continuation request is that completion's error.
    [[nodiscard]] std::expected<CommandResult, ClientError> run_with_literals(
        std::span<const std::string> parts, std::span<const std::string_view> literals, bool non_synchronising,
        std::optional<std::chrono::steady_clock::duration> limit = std::nullopt, const AnswerBounds& bounds = {});

    // Sends the commands one behind the other without waiting for an answer in between, and gathers each one's
    // responses as `run` does. Every answer is read, so the connection stays in step: the first completion other
    // than OK is the error, and the commands sent behind that one have run on the server all the same.
    [[nodiscard]] std::expected<std::vector<CommandResult>, ClientError> run_pipelined(
        std::span<const std::string> commands);

    // As `run`, but each untagged response goes to `each` as soon as it is read instead of into the result, so a
    // long answer (a ranged FETCH of whole messages) holds one response in memory at a time.
    [[nodiscard]] std::expected<Response, ClientError> run_streamed(
        std::string_view command, const std::function<void(Response&)>& each,
        std::optional<std::chrono::steady_clock::duration> limit = std::nullopt, const AnswerBounds& bounds = {});

    [[nodiscard]] MailStream& stream() noexcept { return stream_; }
    // Whether every command so far was read to its end: the connection can carry another command.
    [[nodiscard]] bool in_step() const noexcept { return !failed_ && stream_.is_open(); }
    // The message count of the selected mailbox as the server last announced it (EXISTS, less each EXPUNGE since);
    // none before any.
    [[nodiscard]] std::optional<std::uint32_t> exists() const noexcept { return exists_; }
    // The capabilities the server announced in the answer of `answer` (a CAPABILITY response or response code),
    // kept for the session's later commands; a later announcement replaces an earlier one.
    // Whether it announced any.
    bool note_capabilities(const CommandResult& answer);
    // Whether the last announcement named `name` (ASCII case aside); false when the server announced none.
    [[nodiscard]] bool offers(std::string_view name) const noexcept;
    // The selection a SELECT of this session made, noted by its caller; forgotten by any command that may leave
    // the mailbox (SELECT, EXAMINE, CLOSE, UNSELECT, DELETE, RENAME, LOGOUT), by a response announcing a
    // UIDVALIDITY or the mailbox's closing ([CLOSED]) after it, and by a failed exchange.
    void note_selection(Selection selection) { selection_ = std::move(selection); }
    [[nodiscard]] Selection* selection() noexcept { return failed_ || !selection_ ? nullptr : &*selection_; }

  private:
    // What the command being run has taken in and moved so far.
    struct Intake {
        const AnswerBounds& bounds;
        bool keeps = false;  // the untagged responses are kept for the caller (`run`), not handed on
        std::uint64_t kept = 0;
        std::uint64_t total = 0;
        std::size_t responses = 0;
        std::uint64_t moved = 0;        // bytes received and sent
        std::optional<Deadline> fixed;  // the command's own limit
        Deadline earned_from{};         // without one: the base deadline that moved bytes lengthen
    };
    [[nodiscard]] Intake start(std::optional<std::chrono::steady_clock::duration> limit, const AnswerBounds& bounds,
                               bool keeps) const;
    [[nodiscard]] Deadline deadline(const Intake& intake) const;
    [[nodiscard]] std::expected<Response, ClientError> next_response(Intake& intake);
    [[nodiscard]] std::expected<void, ClientError> fail(ClientError::Kind kind);
    [[nodiscard]] std::expected<void, ClientError> write(std::string_view bytes, Intake& intake);
    [[nodiscard]] std::string next_tag();
    [[nodiscard]] std::string command_line(std::string_view command);
    // Notes what an untagged response says of the session (its end, the selection, the message count) and keeps it
    // in `result` or hands it to `each`.
    [[nodiscard]] std::expected<void, ClientError> take_untagged(Response& response, CommandResult& result,
                                                                 Intake& intake,
                                                                 const std::function<void(Response&)>* each);
    // Forgets the noted selection where `command` may leave the selected mailbox.
    void before_command(std::string_view command);
    // Reads up to the completion of `tag` (or, with `until_continuation`, up to a continuation request, which
    // answers an empty completion).
    [[nodiscard]] std::expected<void, ClientError> gather(const std::string& tag, CommandResult& result,
                                                          bool until_continuation, Intake& intake,
                                                          const std::function<void(Response&)>* each = nullptr);

    MailStream& stream_;
    ClientLimits limits_;
    ResponseParser parser_;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::uint32_t next_tag_ = 1;
    std::optional<std::uint32_t> exists_;
    std::vector<std::string> capabilities_;
    std::optional<Selection> selection_;
    bool failed_ = false;
};

// An IMAP quoted string, or Refused for text that a quoted string cannot carry (CR, LF, NUL).
[[nodiscard]] std::expected<std::string, ClientError> quoted(std::string_view text);

}  // namespace quillpost::imap
