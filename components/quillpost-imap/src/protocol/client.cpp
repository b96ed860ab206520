#include "protocol/client.hpp"

#include <algorithm>

namespace quillpost::imap {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// One response outside its literals: room for a search answer of two million UIDs.
constexpr std::size_t kLineLimit = 32 * 1024 * 1024;
constexpr std::size_t kWriteChunk = 1024 * 1024;

ClientError from_io(IoFailure failure) {
    switch (failure) {
        case IoFailure::TimedOut:
            return {ClientError::Kind::TimedOut, {}};
        case IoFailure::Cancelled:
            return {ClientError::Kind::Cancelled, {}};
        case IoFailure::Closed:
            return {ClientError::Kind::Closed, {}};
        case IoFailure::Failed:
            break;
    }
    return {ClientError::Kind::Io, {}};
}

}  // namespace

std::expected<std::string, ClientError> quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(ClientError{ClientError::Kind::Refused, {}});
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

ImapClient::ImapClient(MailStream& stream, ClientLimits limits)
    : stream_(stream), limits_(limits), parser_(ParserLimits{limits.literal_bytes, kLineLimit}) {}

std::expected<Response, ClientError> ImapClient::next_response(std::optional<Deadline> deadline) {
    for (;;) {
        std::string_view pending(buffer_.data() + offset_, buffer_.size() - offset_);
        const std::size_t before = pending.size();
        auto parsed = parser_.next(pending);
        offset_ += before - pending.size();
        if (!parsed) {
            failed_ = true;
            stream_.close();
            if (parsed.error() == ParseError::LiteralTooLarge) return std::unexpected(ClientError{ClientError::Kind::TooLarge, {}});
            return std::unexpected(ClientError{ClientError::Kind::Unreadable, {}});
        }
        if (*parsed) return std::move(**parsed);
        // Everything buffered is consumed; read more.
        buffer_.erase(0, offset_);
        offset_ = 0;
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + kReadChunk);
        Deadline wait_until = stream_.clock().steady_now() + limits_.inactivity;
        if (deadline) wait_until = std::min(wait_until, *deadline);
        auto received = stream_.read_some(std::span<char>(buffer_.data() + old_size, kReadChunk), wait_until);
        if (!received) {
            buffer_.resize(old_size);
            failed_ = true;
            return std::unexpected(from_io(received.error()));
        }
        buffer_.resize(old_size + *received);
    }
}

std::string ImapClient::next_tag() { return "A" + std::to_string(next_tag_++); }

std::expected<void, ClientError> ImapClient::write(std::string_view bytes, std::optional<Deadline> deadline) {
    // Each piece gets the inactivity limit of its own, so a large literal is bounded by the silence of the link,
    // not by its length.
    while (!bytes.empty()) {
        const auto piece = bytes.substr(0, kWriteChunk);
        Deadline write_until = stream_.deadline_in(limits_.inactivity);
        if (deadline) write_until = std::min(write_until, *deadline);
        if (auto written = stream_.write_all(piece, write_until); !written) {
            failed_ = true;
            return std::unexpected(from_io(written.error()));
        }
        bytes.remove_prefix(piece.size());
    }
    return {};
}

std::expected<void, ClientError> ImapClient::gather(const std::string& tag, std::optional<Deadline> deadline,
                                                    CommandResult& result, bool until_continuation,
                                                    const std::function<void(Response&)>* each) {
    for (;;) {
        auto response = next_response(deadline);
        if (!response) return std::unexpected(response.error());
        if (response->kind == Response::Kind::Tagged) {
            if (response->tag != tag) continue;  // a stale completion; not ours
            if (response->status == Status::Ok && !until_continuation) {
                result.completion = std::move(*response);
                return {};
            }
            if (response->status == Status::Ok) return std::unexpected(ClientError{ClientError::Kind::Unreadable, {}});
            const auto kind = response->status == Status::No ? ClientError::Kind::No : ClientError::Kind::Bad;
            return std::unexpected(ClientError{kind, std::move(response->text)});
        }
        if (response->kind == Response::Kind::Continuation) {
            if (until_continuation) return {};
            continue;
        }
        if (response->status == Status::Bye) {
            // The server is closing; what follows is the end of the connection, not a completion.
            failed_ = true;
            stream_.close();
            return std::unexpected(ClientError{ClientError::Kind::Closed, {}});
        }
        if (each != nullptr)
            (*each)(*response);
        else
            result.untagged.push_back(std::move(*response));
    }
}

std::expected<CommandResult, ClientError> ImapClient::run(std::string_view command,
                                                          std::optional<std::chrono::steady_clock::duration> limit) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    std::optional<Deadline> deadline;
    if (limit) deadline = stream_.deadline_in(*limit);
    const std::string tag = next_tag();
    std::string line;
    line.reserve(tag.size() + command.size() + 3);
    line.append(tag).append(" ").append(command).append("\r\n");
    if (auto written = write(line, deadline); !written) return std::unexpected(written.error());
    CommandResult result;
    if (auto done = gather(tag, deadline, result, false); !done) return std::unexpected(done.error());
    return result;
}

std::expected<Response, ClientError> ImapClient::run_streamed(
    std::string_view command, const std::function<void(Response&)>& each,
    std::optional<std::chrono::steady_clock::duration> limit) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    std::optional<Deadline> deadline;
    if (limit) deadline = stream_.deadline_in(*limit);
    const std::string tag = next_tag();
    std::string line;
    line.reserve(tag.size() + command.size() + 3);
    line.append(tag).append(" ").append(command).append("\r\n");
    if (auto written = write(line, deadline); !written) return std::unexpected(written.error());
    CommandResult result;
    if (auto done = gather(tag, deadline, result, false, &each); !done) return std::unexpected(done.error());
    return std::move(result.completion);
}

std::expected<CommandResult, ClientError> ImapClient::run_with_literal(
    std::string_view head, std::string_view literal, std::string_view tail,
    std::optional<std::chrono::steady_clock::duration> limit) {
    if (failed_) return std::unexpected(ClientError{ClientError::Kind::Io, {}});
    std::optional<Deadline> deadline;
    if (limit) deadline = stream_.deadline_in(*limit);
    const std::string tag = next_tag();
    std::string line;
    line.append(tag).append(" ").append(head).append(" {").append(std::to_string(literal.size())).append("}\r\n");
    if (auto written = write(line, deadline); !written) return std::unexpected(written.error());
    CommandResult result;
    if (auto asked = gather(tag, deadline, result, true); !asked) return std::unexpected(asked.error());
    if (auto written = write(literal, deadline); !written) return std::unexpected(written.error());
    std::string end(tail);
    end.append("\r\n");
    if (auto written = write(end, deadline); !written) return std::unexpected(written.error());
    if (auto done = gather(tag, deadline, result, false); !done) return std::unexpected(done.error());
    return result;
}

}  // namespace quillpost::imap
