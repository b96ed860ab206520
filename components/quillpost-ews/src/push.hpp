#pragma once
// Push over Exchange's streaming notifications: a streaming subscription to the watched folders (Subscribe with
// StreamingSubscriptionRequest), then GetStreamingEvents on a connection of its own, whose answer is a series of
// SOAP envelopes sent as the server has something to say. A notification of an item or folder change is a wake-up;
// the stream says nothing of what changed. When the server ends a request after its connection time-out
// (ConnectionStatus "Closed"), or a request has been silent for twice the server's keep-alive interval (a
// connection that died on the way), the next is sent on the same subscription; any other end is the stream's error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::ews {

// The longest connection time-out Exchange accepts for GetStreamingEvents, in minutes.
inline constexpr std::uint32_t kStreamingMinutes = 30;
// One envelope of the stream: received bytes not yet taken as a complete envelope.
inline constexpr std::size_t kMaxStreamedEnvelopeBytes = 1 << 20;

// m:Subscribe of a streaming subscription to the folders (their ids), for the events that change mail.
[[nodiscard]] std::string ews_streaming_subscribe_body(std::span<const std::string> folder_ids);
// m:GetStreamingEvents of the subscription, open for `minutes` (1 to 30).
[[nodiscard]] std::string ews_streaming_events_body(std::string_view subscription_id, std::uint32_t minutes);

// The reader of one GetStreamingEvents answer. Not thread-safe; a failure is final.
class EwsStreamReader {
  public:
    // Takes a chunk of the answer: whether an envelope completed by it reported a change. Fails on an envelope
    // that is malformed, carries an error response or passes the envelope limit.
    [[nodiscard]] contracts::ProviderResult<bool> feed(std::string_view chunk);
    // Whether the server said it closed the request (its connection time-out passed).
    [[nodiscard]] bool closed() const noexcept { return closed_; }
    // The bytes the search for envelope ends has looked at so far: each received byte about once, whatever the
    // server repeats.
    [[nodiscard]] std::uint64_t bytes_examined() const noexcept { return examined_; }

  private:
    // Where the search for the end tag of an envelope stands at the end of what has been received.
    enum class EndScan { Text, Open, Name, Space };

    [[nodiscard]] contracts::ProviderResult<bool> take(std::string envelope);
    // Just past the first end tag of an Envelope (whatever its prefix) in buffer_; none yet when it holds none.
    [[nodiscard]] std::optional<std::size_t> envelope_end();

    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ the search has passed
    EndScan scan_ = EndScan::Text;
    std::size_t name_start_ = 0;  // of the end tag being read, in buffer_
    std::size_t name_end_ = 0;
    std::uint64_t examined_ = 0;
    bool closed_ = false;
};

// Subscribes to the folders (the Inbox when none is given) and starts reading the stream; returns once the
// subscription exists.
[[nodiscard]] contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> ews_open_push(
    std::shared_ptr<const EwsConnection> connection, std::vector<std::string> folder_ids,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
