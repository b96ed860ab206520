/*
 * Packs Graph requests into JSON batches, posts them to the "$batch" address and hands each
 * request's answer back at its own position. Every batch takes the same path: batch_text writes
 * it, post_batch sends it and judges the outer HTTP status, and read_answers splits the body,
 * where each step carries a status of its own. send_batch does this once on the calling thread.
 * send_batches runs the posting on a second thread, so that later batches can be built while an
 * earlier one is on its way; the two threads meet only in a mutex-guarded Line, and its allowed
 * count decides how far the sender may go.
 */
#include "batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "readers.hpp"
#include "status.hpp"
#include "texts.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

// One try and one repeat after a 401, for batches of reads only.
constexpr int kReadAttempts = 2;

// The POST of a batch, its answer as it came when Graph took the batch. Unlike a single write, a batch whose answer
// never arrived may be sent again: the placement's next attempt looks first for what it did, so the loss is a
// network failure, tried again, not a refusal.
[[nodiscard]] ProviderResult<GraphAnswer> post_batch(const GraphProvider& provider, const std::string& text,
                                                     const contracts::CancelToken& cancel, const BatchOptions& options) {
    auto url = graph_url(provider.base_url(), {"$batch"});
    if (!url) return std::unexpected(std::move(url.error()));
    // The loop needs no bound of its own: every path returns except the 401 of a read batch, which
    // continues only while attempt is below kReadAttempts. The token is asked for inside the loop,
    // so that the repeat picks up the one obtained after reject_token.
    for (int attempt = 1;; ++attempt) {
        auto token = provider.tokens().access_token(cancel);
        if (!token) return std::unexpected(std::move(token.error()));
        GraphExchange request{.method = "POST",
                              .url = *url,
                              .token = *token,
                              .prefer = R"(IdType="ImmutableId")",
                              .content_type = "application/json",
                              .if_match = {},
                              .body = text,
                              .limit = options.limit};
        // The lambda limits the lock to the exchange itself: batches through this provider go out
        // one at a time, while fetching a token or judging an answer holds nobody up.
        auto answer = [&] {
            const contracts::MutexLock one_at_a_time(provider.batch_lock());
            return graph_exchange(provider, request, cancel);
        }();
        if (!answer) {
            if (answer.error() == GraphExchangeFailure::TooLarge) {
                // For reads the size is the caller's to handle, so the error carries the limit
                // that was exceeded; for other batches an oversized answer counts as an unusable
                // one.
                if (options.reads) return std::unexpected(ProviderError::TooLarge{options.limit});
                return std::unexpected(invalid_graph_response());
            }
            return std::unexpected(ProviderError::Network{texts::kRequestFailed});
        }
        if (answer->status == 401) {
            provider.tokens().reject_token(*token);
            if (options.reads && attempt < kReadAttempts) continue;
            return std::unexpected(ProviderError::Auth{contracts::AuthReason::SignInRequired});
        }
        // This is the status of the batch as a whole. A step that failed inside an accepted batch
        // does not show here, only in its own SubAnswer.
        if (answer->status < 200 || answer->status > 299)
            return std::unexpected(graph_status_error(answer->status, answer->retry_after,
                                                      answer->body.size() <= kMaxErrorBodyBytes
                                                          ? std::optional<std::string_view>(answer->body)
                                                          : std::nullopt));
        return std::move(*answer);
    }
}

// The text of a batch of requests, their ids their positions from 1.
[[nodiscard]] std::string batch_text(std::span<const SubRequest> requests) {
    // An id is the position plus one, and read_answers takes the one off again, so the answers may
    // arrive in any order.
    JsonValue::Array list;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        JsonValue::Object entry{
            {"id", std::to_string(i + 1)}, {"method", requests[i].method}, {"url", requests[i].url}};
        // Immutable ids, as every write of the provider asks: a moved message keeps its id.
        JsonValue::Object headers{{"Prefer", R"(IdType="ImmutableId")"}};
        if (requests[i].body) {
            headers.emplace("Content-Type", "application/json");
            entry.emplace("body", *requests[i].body);
        }
        entry.emplace("headers", JsonValue(std::move(headers)));
        list.emplace_back(std::move(entry));
    }
    return contracts::json::write_json(JsonValue(JsonValue::Object{{"requests", JsonValue(std::move(list))}}));
}

// The answers of a batch of `count` requests, each where its request is.
[[nodiscard]] ProviderResult<std::vector<SubAnswer>> read_answers(const std::string& text, std::size_t count) {
    auto answer = read_graph_json(text);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto* object = answer->if_object();
    // When the answer is no object this iterator is only a placeholder; the next condition tests
    // object first and so never compares it.
    const auto listed = object != nullptr ? object->find("responses") : JsonValue::Object::iterator();
    if (object == nullptr || listed == object->end() || listed->second.if_array() == nullptr)
        return std::unexpected(invalid_graph_response());
    // Empty slots make both faults of a list visible: a filled slot met again is a duplicate id,
    // and one still empty at the end is a request without an answer. Either refuses the whole
    // batch.
    std::vector<std::optional<SubAnswer>> found(count);
    for (auto& response : *listed->second.if_array()) {
        auto id = graph_string_field(response, "id");
        if (!id) return std::unexpected(invalid_graph_response());
        std::size_t index = 0;
        for (char c : *id) {
            // Testing index before it grows keeps it from overflowing on a long id. With count 20,
            // "205" reaches 205 and is refused after the loop, while "2051" is refused at its last
            // digit. An empty id leaves index at 0, which is refused too.
            if (c < '0' || c > '9' || index > count) return std::unexpected(invalid_graph_response());
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        const auto* status = response.find("status");
        if (index == 0 || index > count || found[index - 1] || status == nullptr ||
            status->if_number() == nullptr || status->if_number()->is_float())
            return std::unexpected(invalid_graph_response());
        SubAnswer sub;
        const auto& storage = status->if_number()->storage();
        const auto* value = std::get_if<std::uint64_t>(&storage);
        if (value == nullptr || *value < 100 || *value > 599) return std::unexpected(invalid_graph_response());
        sub.status = static_cast<int>(*value);
        if (const auto* headers = response.find("headers"); headers != nullptr && headers->if_object() != nullptr) {
            for (const auto& [name, header] : *headers->if_object()) {
                // "retry-after" has 11 characters, so names of another length are skipped before
                // any lowering. Header names are compared without regard to case, and a value that
                // is no string is passed over rather than refusing the answer.
                if (header.if_string() == nullptr || name.size() != 11) continue;
                std::string lower;
                for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                if (lower == "retry-after") sub.retry_after = *header.if_string();
            }
        }
        // Moved, not copied: a batch of reads carries the messages' contents.
        if (auto* members = response.if_object(); members != nullptr) {
            if (auto body = members->find("body"); body != members->end()) sub.body = std::move(body->second);
        }
        found[index - 1] = std::move(sub);
    }
    std::vector<SubAnswer> out;
    out.reserve(found.size());
    for (auto& sub : found) {
        if (!sub) return std::unexpected(invalid_graph_response());
        out.push_back(std::move(*sub));
    }
    return out;
}

}  // namespace

// Turns a full URL into the form a step of a batch carries, relative to the provider's base URL. A
// URL outside that base is refused, and an error already in `full` becomes the invalid-response
// error.
ProviderResult<std::string> relative_to_root(const GraphProvider& provider, ProviderResult<contracts::Url> full) {
    auto root = graph_url(provider.base_url(), std::initializer_list<std::string_view>{});
    if (!root || !full) return std::unexpected(invalid_graph_response());
    const std::string prefix = root->href();
    std::string text = full->href();
    if (!text.starts_with(prefix)) return std::unexpected(invalid_graph_response());
    text.erase(0, prefix.size());
    // Whether the slash went with the prefix depends on how the root ends: cutting "/v1.0/" off
    // "/v1.0/me/messages" leaves "me/messages", which becomes "/me/messages".
    if (!text.starts_with('/')) text.insert(text.begin(), '/');
    return text;
}

// Sends exactly one batch: it neither splits a long span nor skips an empty one, so the caller
// keeps to the size of a batch. An error here concerns the whole batch; a refused step comes back
// as a SubAnswer with its status.
ProviderResult<std::vector<SubAnswer>> send_batch(const GraphProvider& provider, std::span<const SubRequest> requests,
                                                  const contracts::CancelToken& cancel, BatchOptions options) {
    auto answer = post_batch(provider, batch_text(requests), cancel, options);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return read_answers(answer->body, requests.size());
}

// Scans the raw text so that the sender need not parse a body the caller will parse anyway. Quotes
// inside a JSON string are escaped, so text quoted in a message does not match. A "status" member
// nested in a step's body can match, which merely makes the next batch wait for the caller.
bool names_passing_failure(std::string_view text) {
    constexpr std::string_view kStatus = R"("status")";
    for (auto at = text.find(kStatus); at != std::string_view::npos; at = text.find(kStatus, at + kStatus.size())) {
        std::size_t i = at + kStatus.size();
        const auto blanks = [&] {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        };
        blanks();
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        blanks();
        int status = 0;
        std::size_t digits = 0;
        // Reading up to four digits tells 429 from a longer number such as 4290, which then fails
        // the test for exactly three.
        for (; i < text.size() && digits < 4 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
            status = status * 10 + (text[i] - '0');
        if (digits == 3 && passes(status)) return true;
    }
    return false;
}

ProviderResult<void> send_batches(const GraphProvider& provider, std::size_t requests, const BatchRequestOf& request_of,
                                  const BatchAnswerTaker& take, const contracts::CancelToken& cancel,
                                  BatchOptions options) {
    if (requests == 0) return {};
    // Rounds up, so the last slice may be short: were kBatchRequests 20, 45 requests would make 3
    // batches, the last one starting at 40 with 5 requests.
    const std::size_t count = (requests + kBatchRequests - 1) / kBatchRequests;
    const auto slice = [requests](std::size_t k) {
        return BatchSlice{k * kBatchRequests, std::min(kBatchRequests, requests - k * kBatchRequests)};
    };
    // Between the caller and the sender, a thread of the call's own that posts the batches in order: it goes on to
    // the next as soon as an answer asks no wait of the mailbox, else once the caller took that answer and went on.
    struct Line {
        contracts::Mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> texts QUILLPOST_GUARDED_BY(mutex);
        std::deque<ProviderResult<GraphAnswer>> answers QUILLPOST_GUARDED_BY(mutex);
        // The number of batches that may be sent, counted from the first: 1 lets batch 0 go, and k
        // + 2 lets batch k + 1 go.
        std::size_t allowed QUILLPOST_GUARDED_BY(mutex) = 1;
        bool ended QUILLPOST_GUARDED_BY(mutex) = false;
    } line;
    const auto make = [&](std::size_t k) -> ProviderResult<void> {
        const BatchSlice part = slice(k);
        std::vector<SubRequest> batch;
        batch.reserve(part.size);
        for (std::size_t i = part.first; i < part.first + part.size; ++i) {
            auto request = request_of(i);
            if (!request) return std::unexpected(std::move(request.error()));
            batch.push_back(std::move(*request));
        }
        std::string text = batch_text(batch);
        {
            const contracts::MutexLock lock(line.mutex);
            line.texts.push_back(std::move(text));
        }
        line.changed.notify_all();
        return {};
    };
    // The first batch is built before the thread starts, so a failure here returns with nothing
    // sent.
    if (auto made = make(0); !made) return made;
    std::jthread sender([&] {
        for (std::size_t k = 0; k < count; ++k) {
            std::string text;
            {
                contracts::MutexLock lock(line.mutex);
                while (!line.ended && (line.texts.size() <= k || line.allowed <= k)) lock.wait(line.changed);
                if (line.ended) return;
                // Moving the text out leaves an empty string in its place, so the positions of the
                // later texts stay valid.
                text = std::move(line.texts[k]);
            }
            auto answer = post_batch(provider, text, cancel, options);
            // Taken whole, no step throttled, failing or signed out: the next batch may follow at once.
            const bool clean = answer && !names_passing_failure(answer->body);
            {
                const contracts::MutexLock lock(line.mutex);
                line.answers.push_back(std::move(answer));
                if (clean) line.allowed = std::max(line.allowed, k + 2);
            }
            line.changed.notify_all();
        }
    });
    // However the call ends, the sender sends nothing more; the batch on its way is waited for (sender's join).
    struct Ending {
        Line& line;
        ~Ending() {
            {
                const contracts::MutexLock lock(line.mutex);
                line.ended = true;
            }
            line.changed.notify_all();
        }
    } ending{line};
    // A request that cannot be built ends the call before take has seen any answer, although
    // earlier batches may already have been sent.
    for (std::size_t k = 1; k < count; ++k)
        if (auto made = make(k); !made) return made;
    for (std::size_t k = 0; k < count; ++k) {
        std::optional<ProviderResult<GraphAnswer>> answer;
        {
            contracts::MutexLock lock(line.mutex);
            while (line.answers.empty()) lock.wait(line.changed);
            answer.emplace(std::move(line.answers.front()));
            line.answers.pop_front();
        }
        ProviderResult<std::vector<SubAnswer>> read =
            *answer ? read_answers((*answer)->body, slice(k).size) : std::unexpected(std::move(answer->error()));
        // An error of the whole batch goes to take as well, which decides: true goes on to the
        // next batch, false ends the call as a success, and an error ends it with that error.
        auto went_on = take(slice(k), std::move(read));
        if (!went_on) return std::unexpected(std::move(went_on.error()));
        if (!*went_on) return {};
        {
            const contracts::MutexLock lock(line.mutex);
            // The maximum matters because the sender may be ahead: after a clean batch 3 it has
            // set 5, and the caller finishing batch 0 must not bring that back to 2.
            line.allowed = std::max(line.allowed, k + 2);
        }
        line.changed.notify_all();
    }
    return {};
}

// Judges a failed step as post_batch judges a whole batch. The body was already parsed, so it is
// written out as text again for graph_status_error, and dropped when it is no object or exceeds
// kMaxErrorBodyBytes.
ProviderError sub_error(const SubAnswer& answer) {
    if (answer.status == 401) return ProviderError::Auth{contracts::AuthReason::SignInRequired};
    std::optional<std::string> body;
    if (answer.body.if_object() != nullptr) body = contracts::json::write_json(answer.body);
    if (body && body->size() > kMaxErrorBodyBytes) body.reset();
    return graph_status_error(answer.status, answer.retry_after, body);
}

}  // namespace quillpost::graph
