#include "push.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "session.hpp"
#include "texts.hpp"
#include "xml.hpp"

namespace quillpost::ews {

using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

// The events of a subscription: every change of an item or a folder that a mail round would pick up.
constexpr std::array<std::string_view, 6> kMailEvents{"NewMailEvent",  "CreatedEvent", "DeletedEvent",
                                                      "ModifiedEvent", "MovedEvent",   "CopiedEvent"};

// A request the server closes sooner than this after it began counts as a quick close; three in a row end the
// stream, so that a server that closes at once is not asked again and again.
constexpr std::chrono::seconds kQuickClose{5};
constexpr int kMaxQuickCloses = 3;
// How often a waiting reader looks at its cancellation token.
constexpr std::chrono::milliseconds kCancelPoll{100};
// A quiet stream still carries a status envelope about this often; one silent for twice as long has died on the
// way (a connection dropped without a close, which could otherwise hold for the request's 30 minutes), and its
// request is given up for the next one on the same subscription.
constexpr std::chrono::seconds kKeepAliveInterval{45};
constexpr auto kMaxSilence = 2 * kKeepAliveInterval;

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The name of an end tag that closes an envelope: "Envelope" under any prefix, or none.
bool is_envelope_name(std::string_view name) {
    constexpr std::string_view kName = "Envelope";
    return name == kName || (name.ends_with(kName) && name[name.size() - kName.size() - 1] == ':');
}

bool reports_change(const EwsElement& message) {
    const EwsElement* notifications = xml_find_child(message, "Notifications");
    if (notifications == nullptr) return false;
    for (const EwsElement& notification : notifications->children)
        for (const EwsElement& event : notification.children)
            if (std::ranges::find(kMailEvents, std::string_view(event.name)) != kMailEvents.end()) return true;
    return false;
}

// What the stream's thread hands to the reader: whether a change was reported since the reader last asked, and
// how the stream ended. The answer is read as it comes, so nothing piles up while the reader is busy elsewhere.
struct PushChannel {
    explicit PushChannel(const contracts::Clock& time) : clock(time), last_heard(time.steady_now()) {}

    const contracts::Clock& clock;
    contracts::Mutex mutex;
    std::condition_variable changed;
    bool wake_pending QUILLPOST_GUARDED_BY(mutex) = false;
    std::optional<ProviderError> failure QUILLPOST_GUARDED_BY(mutex);
    // When the current request last received a byte, or began.
    std::chrono::steady_clock::time_point last_heard QUILLPOST_GUARDED_BY(mutex);
    std::atomic<bool> stop{false};
    // Raised to end the current request only: by the stream's end, or when it has been silent too long.
    std::atomic<bool> give_up_request{false};
    std::atomic<bool> silent{false};

    void heard() {
        contracts::MutexLock lock(mutex);
        last_heard = clock.steady_now();
    }
    // Gives the current request up once it has been silent too long; called by the reader as it waits.
    void check_silence() QUILLPOST_REQUIRES(mutex) {
        const auto now = clock.steady_now();
        if (now - last_heard <= kMaxSilence) return;
        last_heard = now;
        silent.store(true);
        give_up_request.store(true);
    }

    void wake() {
        contracts::MutexLock lock(mutex);
        wake_pending = true;
        changed.notify_all();
    }
    void fail(ProviderError error) {
        contracts::MutexLock lock(mutex);
        if (!failure) failure = std::move(error);
        changed.notify_all();
    }
};

// Reads the subscription's stream, one GetStreamingEvents after another while the server closes them in time.
void read_stream(const std::shared_ptr<const EwsConnection>& connection, const std::string& subscription,
                 PushChannel& channel) {
    const std::string envelope = ews_envelope(ews_streaming_events_body(subscription, kStreamingMinutes));
    const auto lifetime = std::chrono::minutes(kStreamingMinutes) + std::chrono::minutes(1);
    int quick_closes = 0;
    while (!channel.stop.load()) {
        EwsStreamReader reader;
        std::optional<ProviderError> refused;
        channel.heard();
        const auto began = channel.clock.steady_now();
        auto sink = [&](std::string_view chunk) {
            channel.heard();
            auto woke = reader.feed(chunk);
            if (!woke) {
                refused = std::move(woke.error());
                return false;
            }
            if (*woke) channel.wake();
            return !channel.give_up_request.load();
        };
        auto streamed = connection->transport.post_streaming(envelope, sink, lifetime, channel.give_up_request);
        if (channel.stop.load()) return;
        if (channel.silent.exchange(false)) {
            channel.give_up_request.store(false);
            quick_closes = 0;
            continue;
        }
        if (refused) return channel.fail(std::move(*refused));
        if (!streamed) return channel.fail(std::move(streamed.error()));
        if (!reader.closed()) return channel.fail(ProviderError::Network{contracts::kPushInterrupted});
        quick_closes = channel.clock.steady_now() - began < kQuickClose ? quick_closes + 1 : 0;
        if (quick_closes >= kMaxQuickCloses) return channel.fail(ProviderError::Network{contracts::kPushClosed});
    }
}

class EwsPushStream final : public contracts::PushStream {
  public:
    EwsPushStream(std::shared_ptr<PushChannel> channel, std::jthread reader)
        : channel_(std::move(channel)), reader_(std::move(reader)) {}
    ~EwsPushStream() override {
        channel_->stop.store(true);
        channel_->give_up_request.store(true);
        if (reader_.joinable()) reader_.join();
    }
    EwsPushStream(const EwsPushStream&) = delete;
    EwsPushStream& operator=(const EwsPushStream&) = delete;

    [[nodiscard]] ProviderResult<contracts::PushNotification> next(const contracts::CancelToken& cancel) override {
        contracts::MutexLock lock(channel_->mutex);
        while (!channel_->wake_pending && !channel_->failure) {
            if (cancel.stop_requested()) return std::unexpected(ProviderError::Network{contracts::kPushInterrupted});
            channel_->check_silence();
            lock.wait_for(channel_->changed, kCancelPoll);
        }
        if (channel_->wake_pending) {
            channel_->wake_pending = false;
            return contracts::PushNotification{};
        }
        return std::unexpected(*channel_->failure);
    }

  private:
    std::shared_ptr<PushChannel> channel_;
    std::jthread reader_;
};

}  // namespace

std::string ews_streaming_subscribe_body(std::span<const std::string> folder_ids) {
    std::string out = "<m:Subscribe><m:StreamingSubscriptionRequest><t:FolderIds>";
    for (const std::string& id : folder_ids) out += "<t:FolderId Id=\"" + xml_escape(id) + "\"/>";
    out += "</t:FolderIds><t:EventTypes>";
    for (const std::string_view event : kMailEvents) out.append("<t:EventType>").append(event).append("</t:EventType>");
    out += "</t:EventTypes></m:StreamingSubscriptionRequest></m:Subscribe>";
    return out;
}

std::string ews_streaming_events_body(std::string_view subscription_id, std::uint32_t minutes) {
    return "<m:GetStreamingEvents><m:SubscriptionIds><t:SubscriptionId>" + xml_escape(subscription_id) +
           "</t:SubscriptionId></m:SubscriptionIds><m:ConnectionTimeout>" + std::to_string(minutes) +
           "</m:ConnectionTimeout></m:GetStreamingEvents>";
}

ProviderResult<bool> EwsStreamReader::feed(std::string_view chunk) {
    bool woke = false;
    while (!chunk.empty()) {
        const std::size_t room = kMaxStreamedEnvelopeBytes - buffer_.size();
        if (room == 0) return std::unexpected(contracts::protocol_error(contracts::kPushEventTooLarge));
        const std::size_t piece = std::min(room, chunk.size());
        buffer_.append(chunk.substr(0, piece));
        chunk.remove_prefix(piece);
        for (;;) {
            const auto end = envelope_end();
            if (!end) break;
            std::string envelope = buffer_.substr(0, *end);
            buffer_.erase(0, *end);
            scanned_ = 0;
            scan_ = EndScan::Text;
            auto taken = take(std::move(envelope));
            if (!taken) return std::unexpected(taken.error());
            woke = woke || *taken;
        }
    }
    return woke;
}

// One pass over what came since the last call, its state kept across chunks: a name the server repeats without end
// is read once, never walked back over for each time it occurs.
std::optional<std::size_t> EwsStreamReader::envelope_end() {
    const std::string_view text(buffer_);
    while (scanned_ < text.size()) {
        if (scan_ == EndScan::Text) {
            const std::size_t open = text.find('<', scanned_);
            const std::size_t next = open == std::string_view::npos ? text.size() : open + 1;
            examined_ += next - scanned_;
            scanned_ = next;
            if (open != std::string_view::npos) scan_ = EndScan::Open;
            continue;
        }
        const char c = text[scanned_];
        ++examined_;
        switch (scan_) {
            case EndScan::Open:
                scan_ = c == '/' ? EndScan::Name : c == '<' ? EndScan::Open : EndScan::Text;
                name_start_ = scanned_ + 1;
                ++scanned_;
                break;
            case EndScan::Name:
                if (is_name_character(c)) {
                    ++scanned_;
                    break;
                }
                name_end_ = scanned_;
                scan_ = EndScan::Space;
                --examined_;  // the byte is looked at as the tag's rest next
                break;
            case EndScan::Space:
                if (is_space(c)) {
                    ++scanned_;
                    break;
                }
                if (c == '>' && is_envelope_name(text.substr(name_start_, name_end_ - name_start_))) {
                    return ++scanned_;
                }
                scan_ = c == '<' ? EndScan::Open : EndScan::Text;
                ++scanned_;
                break;
            case EndScan::Text:
                break;
        }
    }
    return std::nullopt;
}

ProviderResult<bool> EwsStreamReader::take(std::string envelope) {
    auto message = ews_check_response(std::move(envelope), "GetStreamingEvents");
    if (!message) return std::unexpected(message.error());
    if (const EwsElement* status = xml_find_child(*message, "ConnectionStatus"); status && status->text == "Closed")
        closed_ = true;
    return reports_change(*message);
}

ProviderResult<std::unique_ptr<contracts::PushStream>> ews_open_push(std::shared_ptr<const EwsConnection> connection,
                                                                     std::vector<std::string> folder_ids,
                                                                     const contracts::CancelToken& cancel) {
    if (folder_ids.empty()) {
        const auto inbox = connection->folders.find("inbox");
        if (inbox != connection->folders.end()) folder_ids.push_back(inbox->second);
    }
    auto subscribed = ews_call(connection->transport, "Subscribe", ews_streaming_subscribe_body(folder_ids), cancel);
    if (!subscribed) return std::unexpected(subscribed.error());
    auto id = xml_require_child(*subscribed, "SubscriptionId");
    if (!id) return std::unexpected(id.error());
    if ((*id)->text.empty()) return std::unexpected(contracts::protocol_error(contracts::kPushMalformedEvent));
    const auto& options = connection->transport.options();
    auto channel = std::make_shared<PushChannel>(options.clock != nullptr ? *options.clock : contracts::system_clock());
    std::jthread reader(
        [connection, subscription = (*id)->text, channel] { read_stream(connection, subscription, *channel); });
    return std::make_unique<EwsPushStream>(std::move(channel), std::move(reader));
}

}  // namespace quillpost::ews
