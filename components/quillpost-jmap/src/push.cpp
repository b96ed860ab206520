/*
 * Opens a long-lived event-stream request on a transfer thread and turns its bytes into wake-ups
 * for a reader on another thread. The HTTP sinks run the head checks and the parser, then publish
 * the outcome in a shared channel under its mutex and notify; the reader waits on that channel.
 * The parser cuts the body into lines, gathers lines into events and reports those that name a
 * mail change. Stopping goes the other way, through an atomic flag the request watches, and it has
 * to be set before the transfer thread is joined.
 */
#include "push.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <optional>
#include <thread>
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

#include "errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

JmapPushParser::JmapPushParser(std::set<std::string, std::less<>> account_ids) : account_ids_(std::move(account_ids)) {}

// Drops the lines already taken before measuring, so the limit applies to the unread rest plus the
// new chunk. With 65,000 unread bytes a chunk of 536 still fits and one of 537 is refused, leaving
// the unread bytes as they were.
ProviderResult<void> JmapPushParser::append(std::string_view chunk) {
    if (consumed_ > 0) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    if (buffer_.size() + chunk.size() > kMaxPushLineBytes) return std::unexpected(protocol(texts::kPushLineTooLong));
    buffer_.append(chunk);
    return {};
}

ProviderResult<bool> JmapPushParser::take_wake() {
    while (true) {
        const auto end = buffer_.find('\n', consumed_);
        if (end == std::string::npos) return false;
        std::string_view line(buffer_.data() + consumed_, end + 1 - consumed_);
        // Moved on before the line is read, so a line that wakes or fails is not taken a second
        // time by the next call. The view stays valid meanwhile because the buffer itself changes
        // only in append.
        consumed_ = end + 1;
        auto woke = take_line(line);
        if (!woke || *woke) return woke;
    }
}

// Alternates between emptying the buffer of complete lines and refilling it. With 65,530 bytes of
// an unfinished line held, a chunk of 100 is cut to 6; if the sixth byte is a line feed, the line
// is taken and the other 94 follow, otherwise the room is 0 and the feed fails.
ProviderResult<bool> JmapPushParser::feed(std::string_view chunk) {
    bool woke = false;
    while (true) {
        while (true) {
            auto taken = take_wake();
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) break;
            woke = true;
        }
        if (chunk.empty()) return woke;
        // Taken bytes count as free here because append erases them first. What remains is one
        // unfinished line, since the inner loop has just run dry.
        const std::size_t room = kMaxPushLineBytes - (buffer_.size() - consumed_);
        if (room == 0) return std::unexpected(protocol(texts::kPushLineTooLong));
        const std::size_t piece = std::min(room, chunk.size());
        if (auto appended = append(chunk.substr(0, piece)); !appended) return std::unexpected(appended.error());
        chunk.remove_prefix(piece);
    }
}

ProviderResult<bool> JmapPushParser::take_line(std::string_view line) {
    // Checked on whole lines, not on chunks: a character split between two chunks is complete
    // again by the time its line feed arrives.
    if (!contracts::text::is_valid_utf8(line)) return std::unexpected(protocol(texts::kPushNotUtf8));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A blank line closes the event gathered so far.
    if (line.empty()) return dispatch();
    if (line.front() == ':') return false;
    const auto colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    // A line without a colon is a field name with an empty value. After a colon a single space is
    // dropped, so "data:  x" gives " x".
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
        event_name_ = value;
    } else if (field == "data") {
        // The comparison is >= because a line feed is added after the value: with 65,000 bytes
        // held, a value of 535 fills the event to exactly 65,536, and one of 536 is refused.
        if (event_data_.size() + value.size() >= kMaxPushEventBytes) {
            return std::unexpected(protocol(contracts::kPushEventTooLarge));
        }
        event_data_.append(value);
        event_data_ += '\n';
    }
    return false;
}

// Takes the name and data out of the members first, so an ignored or malformed event leaves
// nothing behind for the next one. Only a "state" event with data is parsed; others, pings among
// them, wake nobody.
ProviderResult<bool> JmapPushParser::dispatch() {
    const std::string name = std::exchange(event_name_, {});
    const std::string data = std::exchange(event_data_, {});
    if (name != "state" || data.empty()) return false;
    auto value = contracts::json::parse_json_value(data, kPushEventJsonLimits);
    if (!value) return std::unexpected(protocol(contracts::kPushMalformedEvent));
    const JsonValue* changed = value->find("changed");
    if (changed == nullptr || changed->if_object() == nullptr) return false;
    for (const auto& [account, types] : *changed->if_object()) {
        if (!account_ids_.contains(account) || types.if_object() == nullptr) continue;
        for (std::string_view type : {"Email", "Mailbox", "Thread"}) {
            // The presence of the type is enough; its new state string is not read, as the wake-up
            // carries no detail.
            if (types.find(type) != nullptr) return true;
        }
    }
    return false;
}

namespace {

// What the transfer's thread hands to the reader: the answer's head, then whether a change was reported since the
// reader last asked, then how it ended. The body is read as it comes, through the parser, so nothing the server
// sends piles up while the reader is busy elsewhere.
// The server pings a quiet stream at the interval the push URL asks for; a stream silent for twice as long has died
// on the way (a connection dropped without a close, which could otherwise hold for the request's hour) and ends, to
// be opened again.
constexpr auto kMaxSilence = 2 * kPushPingInterval;

// Shared by the reader, the transfer thread and both sinks through a shared_ptr, so it lives until
// the last of them lets go.
struct PushChannel {
    PushChannel(std::set<std::string, std::less<>> accounts, const contracts::Clock& time)
        : clock(time), last_heard(time.steady_now()), parser(std::move(accounts)) {}

    void heard() {
        contracts::MutexLock lock(mutex);
        last_heard = clock.steady_now();
    }

    // Held by reference, so the clock must outlive the channel.
    const contracts::Clock& clock;
    contracts::Mutex mutex;
    // When the stream last received a byte (its head included), or was opened.
    std::chrono::steady_clock::time_point last_heard QUILLPOST_GUARDED_BY(mutex);
    std::condition_variable changed;
    bool head_seen QUILLPOST_GUARDED_BY(mutex) = false;
    std::optional<ProviderError> head_error QUILLPOST_GUARDED_BY(mutex);
    bool wake_pending QUILLPOST_GUARDED_BY(mutex) = false;
    std::optional<ProviderError> stream_error QUILLPOST_GUARDED_BY(mutex);  // the body broke the stream's rules
    bool ended QUILLPOST_GUARDED_BY(mutex) = false;
    bool failed QUILLPOST_GUARDED_BY(mutex) = false;  // the transfer broke off rather than ended
    JmapPushParser parser;  // used by the transfer's thread only
    // Atomic because the transfer reads it without the mutex, and the request holds a plain
    // pointer to it.
    std::atomic<bool> stop{false};
};

// How often a waiting reader looks at its cancellation token.
constexpr std::chrono::milliseconds kCancelPoll{100};

// Compares the part before any parameters: "text/event-stream; charset=utf-8" is cut at the
// semicolon and accepted. A missing header is refused.
bool is_event_stream(std::optional<std::string_view> content_type) {
    if (!content_type || !is_visible_ascii_or_tab(*content_type)) return false;
    return content_type->substr(0, content_type->find(';')) == "text/event-stream";
}

class JmapPushStream final : public contracts::PushStream {
  public:
    JmapPushStream(std::shared_ptr<PushChannel> channel, std::jthread transfer)
        : channel_(std::move(channel)), transfer_(std::move(transfer)) {}

    ~JmapPushStream() override {
        // Set before the join: the transfer's function takes no stop token, so the jthread's own
        // stop request would not reach it and the join could last as long as the request.
        channel_->stop.store(true);
        if (transfer_.joinable()) transfer_.join();
    }
    JmapPushStream(const JmapPushStream&) = delete;
    JmapPushStream& operator=(const JmapPushStream&) = delete;

    [[nodiscard]] ProviderResult<contracts::PushNotification> next(const contracts::CancelToken& cancel) override {
        contracts::MutexLock lock(channel_->mutex);
        while (!channel_->wake_pending && !channel_->stream_error && !channel_->ended) {
            // Not recorded in the channel, so a cancelled wait leaves the stream usable for a
            // later call.
            if (cancel.stop_requested()) return std::unexpected(network(contracts::kPushInterrupted));
            // Silence is measured here, by the waiting reader, because a transfer that receives
            // nothing runs no sink that could notice it.
            if (channel_->clock.steady_now() - channel_->last_heard > kMaxSilence) {
                channel_->stream_error = network(contracts::kPushInterrupted);
                channel_->stop.store(true);
                break;
            }
            lock.wait_for(channel_->changed, kCancelPoll);
        }
        // A pending wake-up goes out before any error, so a change reported just before the stream
        // broke is still delivered. The error stays in place and answers the calls after it.
        if (channel_->wake_pending) {
            channel_->wake_pending = false;
            return contracts::PushNotification{};
        }
        if (channel_->stream_error) return std::unexpected(*channel_->stream_error);
        return std::unexpected(network(channel_->failed ? contracts::kPushInterrupted : contracts::kPushClosed));
    }

  private:
    std::shared_ptr<PushChannel> channel_;
    std::jthread transfer_;
};

}  // namespace

ProviderResult<std::unique_ptr<contracts::PushStream>> jmap_open_push(const JmapConnection& connection,
                                                                      const contracts::CancelToken& cancel) {
    auto url = jmap_event_source_url(connection.session);
    if (!url) return std::unexpected(url.error());
    contracts::http::HttpRequest request;
    request.method = "GET";
    request.url = url->href();
    request.headers.emplace_back("Accept", "text/event-stream");
    request.limits.connect = connection.http->options().connect_limit;
    request.limits.total = kPushLifetime;
    // The body has no natural size, so the byte limit is lifted; memory stays bounded by the
    // parser's line and event limits.
    request.limits.max_response_bytes = std::numeric_limits<std::uint64_t>::max();
    authorize_request(request, connection.credentials);

    std::set<std::string, std::less<>> accounts;
    for (const auto& account : connection.session.accounts) accounts.insert(account.id);
    const contracts::Clock* clock = connection.http->options().clock;
    auto channel =
        std::make_shared<PushChannel>(std::move(accounts), clock != nullptr ? *clock : contracts::system_clock());
    // Points into the channel, which the transfer's lambda keeps alive for as long as it holds the
    // request.
    request.cancelled = &channel->stop;
    // Copied so that the transfer thread keeps the client alive on its own, even after the
    // caller's connection is gone.
    const std::shared_ptr<JmapHttp> http = connection.http;
    const contracts::Url where = *url;
    // The stream is open once its head is in: a server may send its first byte only with its first event.
    request.head_before_body = true;
    request.head_sink = [channel, http, where](int status, const std::vector<contracts::http::Header>& headers) {
        contracts::http::HttpResponse head;
        head.status = status;
        head.headers = headers;
        // The status is judged first, so an error answer with an HTML body is reported by its
        // status, not its content type.
        std::optional<ProviderError> refused = jmap_status_error(head, where, http->now());
        if (!refused && !is_event_stream(head.header("content-type"))) refused = protocol(texts::kPushContentType);
        contracts::MutexLock lock(channel->mutex);
        channel->last_heard = channel->clock.steady_now();
        channel->head_seen = true;
        channel->head_error = refused;
        channel->changed.notify_all();
        return !refused;
    };
    request.body_sink = [channel](std::string_view bytes) {
        channel->heard();
        // Parsed without the mutex, so a waiting reader is not held up; the lock is taken only
        // when there is a wake-up or an error to publish.
        auto woke = channel->parser.feed(bytes);
        if (woke && !*woke) return !channel->stop.load();
        contracts::MutexLock lock(channel->mutex);
        if (woke) {
            channel->wake_pending = true;
        } else {
            channel->stream_error = woke.error();
        }
        channel->changed.notify_all();
        return woke.has_value() && !channel->stop.load();
    };
    std::jthread transfer([channel, http, request = std::move(request), where] {
        auto response = http->client().perform(request);
        contracts::MutexLock lock(channel->mutex);
        if (!channel->head_seen) {
            // No head was handed over: an answer without a body, or no answer at all.
            channel->head_seen = true;
            if (response) {
                channel->head_error = jmap_status_error(*response, where, http->now());
                // An answer that handed over no head is a failed opening even with a good status,
                // since there is no stream to read.
                if (!channel->head_error) channel->head_error = protocol(texts::kPushContentType);
            } else {
                channel->head_error = network(texts::kPushOpenFailed);
            }
        }
        channel->ended = true;
        channel->failed = !response;
        channel->changed.notify_all();
    });
    {
        contracts::MutexLock lock(channel->mutex);
        while (!channel->head_seen && !cancel.stop_requested()) lock.wait_for(channel->changed, kCancelPoll);
        if (!channel->head_seen || channel->head_error) {
            // Copied while the mutex is held, as the transfer thread may still be running.
            auto error = channel->head_seen ? *channel->head_error : network(texts::kPushOpenFailed);
            lock.unlock();
            // Returning destroys the transfer thread object, which joins; without the flag that
            // join would wait for the request to end by itself.
            channel->stop.store(true);
            return std::unexpected(error);
        }
    }
    return std::make_unique<JmapPushStream>(channel, std::move(transfer));
}

}  // namespace quillpost::jmap
