#pragma once
// Push over the server's event source (text/event-stream): a wake-up when mail data (Email, Mailbox or Thread) of
// one of the session's accounts changed. The stream is read as it arrives, within a fixed buffer, however long the
// reader takes to ask for the next wake-up: the changes reported meanwhile are one wake-up. The stream says nothing
// of what changed, never reconnects, and ends after its first error; a stream silent for twice the ping interval it
// asked for (by the HTTP client's clock) ends so, to be opened again.

#include <cstddef>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::size_t kMaxPushLineBytes = 65536;   // received bytes not yet taken as lines
inline constexpr std::size_t kMaxPushEventBytes = 65536;  // one event's data, line feeds included
inline constexpr std::chrono::seconds kPushLifetime{3600};
// A state change nests three levels (the event, `changed`, an account's types) and names a few types per account:
// these bounds leave room for many accounts and for members a server adds, and refuse what no event needs.
inline constexpr contracts::json::JsonLimits kPushEventJsonLimits{.max_depth = 8, .max_values = 4096};

// The event-stream reader of one push connection. Not thread-safe; a failure is final.
class JmapPushParser {
  public:
    explicit JmapPushParser(std::set<std::string, std::less<>> account_ids);

    // Takes a chunk of the body; fails when the bytes not yet taken as lines would pass 65,536.
    [[nodiscard]] contracts::ProviderResult<void> append(std::string_view chunk);
    // Takes complete lines until one dispatches a wake-up (true) or none are left (false, more bytes needed).
    [[nodiscard]] contracts::ProviderResult<bool> take_wake();
    // Takes a chunk of any size through the line buffer, piece by piece: whether any event of it woke. Fails only
    // on a line longer than the buffer, or a malformed stream.
    [[nodiscard]] contracts::ProviderResult<bool> feed(std::string_view chunk);

  private:
    [[nodiscard]] contracts::ProviderResult<bool> take_line(std::string_view line);
    [[nodiscard]] contracts::ProviderResult<bool> dispatch();

    std::set<std::string, std::less<>> account_ids_;
    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ already taken as lines
    std::string event_name_;
    std::string event_data_;
};

// Opens the push connection of the session's accounts (`folders` are only checked as the provider's references),
// returning once the server answered with its status and headers.
[[nodiscard]] contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> jmap_open_push(
    const JmapConnection& connection, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
