#pragma once
// The IMAP command runner over one mail stream: writes tagged commands and gathers the server's responses up to
// the tagged completion, every read bounded by an inactivity limit (and a command's own limit where it has one).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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
};

class ImapClient {
  public:
    ImapClient(MailStream& stream, ClientLimits limits);

    // Sends "<tag> <command>" and gathers every response up to its tagged completion; a completion other than OK
    // is an error. `limit` bounds the whole exchange; the inactivity limit bounds each wait for bytes.
    [[nodiscard]] std::expected<CommandResult, ClientError> run(
        std::string_view command, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

    // A command with one synchronising literal: sends "<tag> <head> {n}", waits for the server's continuation
    // request, then sends the literal's bytes and `tail` and gathers the responses as `run` does. A completion in
    // place of the continuation request is that completion's error.
    [[nodiscard]] std::expected<CommandResult, ClientError> run_with_literal(
        std::string_view head, std::string_view literal, std::string_view tail = {},
        std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

    // As `run`, but each untagged response goes to `each` as soon as it is read instead of into the result, so a
    // long answer (a ranged FETCH of whole messages) holds one response in memory at a time.
    [[nodiscard]] std::expected<Response, ClientError> run_streamed(
        std::string_view command, const std::function<void(Response&)>& each,
        std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

    [[nodiscard]] MailStream& stream() noexcept { return stream_; }
    // Whether every command so far was read to its end: the connection can carry another command.
    [[nodiscard]] bool in_step() const noexcept { return !failed_ && stream_.is_open(); }

  private:
    [[nodiscard]] std::expected<Response, ClientError> next_response(std::optional<Deadline> deadline);
    [[nodiscard]] std::expected<void, ClientError> write(std::string_view bytes, std::optional<Deadline> deadline);
    [[nodiscard]] std::string next_tag();
    // Reads up to the completion of `tag` (or, with `until_continuation`, up to a continuation request, which
    // answers an empty completion).
    [[nodiscard]] std::expected<void, ClientError> gather(const std::string& tag, std::optional<Deadline> deadline,
                                                          CommandResult& result, bool until_continuation,
                                                          const std::function<void(Response&)>* each = nullptr);

    MailStream& stream_;
    ClientLimits limits_;
    ResponseParser parser_;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::uint32_t next_tag_ = 1;
    bool failed_ = false;
};

// An IMAP quoted string, or Refused for text that a quoted string cannot carry (CR, LF, NUL).
[[nodiscard]] std::expected<std::string, ClientError> quoted(std::string_view text);

}  // namespace quillpost::imap
