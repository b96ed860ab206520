#include "quillpost/ai/http_local.hpp"

#include <atomic>
#include <stop_token>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"

namespace quillpost::ai {

namespace http = contracts::http;

namespace {

class HttpLocal final : public LocalHttp {
  public:
    HttpLocal(std::shared_ptr<http::HttpClient> client, contracts::runtime::Executor pool)
        : client_(std::move(client)), pool_(std::move(pool)) {}

    contracts::runtime::Awaitable<std::expected<LocalAnswer, LocalNoAnswer>> send(LocalRequest request) override {
        // The work and its awaitable are made before the co_await: g++ 12 destroys a capturing lambda made inside
        // the awaited expression twice.
        auto work = [client = client_, request = std::move(request)](std::stop_token stop) {
            // The lambda holds its own reference to the client and owns the request, and perform
            // is static, so the work never touches this object.
            return perform(*client, request, stop);
        };
        auto pending = contracts::runtime::run_blocking(pool_, std::move(work));
        auto result = co_await std::move(pending);
        // A failure to run the work at all looks the same to the caller as a server that did not
        // answer.
        if (!result) co_return std::unexpected(LocalNoAnswer{});
        co_return std::move(*result);
    }

  private:
    [[nodiscard]] static std::expected<LocalAnswer, LocalNoAnswer> perform(http::HttpClient& client,
                                                                           const LocalRequest& request,
                                                                           const std::stop_token& stop) {
        std::atomic<bool> cancelled{false};
        // Declared after the flag it writes, so it is unregistered before the flag goes away. If
        // stop was already requested, the callback runs right here and the transfer begins
        // cancelled.
        std::stop_callback on_stop(stop, [&] { cancelled = true; });
        http::HttpRequest out;
        out.method = request.method;
        out.url = "http://127.0.0.1:" + std::to_string(request.port) + request.path;
        if (request.bearer) out.headers.emplace_back("Authorization", "Bearer " + *request.bearer);
        if (!request.json_body.empty()) {
            out.headers.emplace_back("Content-Type", "application/json");
            out.body = request.json_body;
        }
        out.limits.total = request.timeout;
        // Connecting may not outlast the whole request: a timeout of 3 s gives 3 s to connect, one
        // of 60 s gives 10 s.
        out.limits.connect = std::min(request.timeout, std::chrono::milliseconds(10'000));
        out.limits.max_response_bytes = request.body_limit;
        out.cancelled = &cancelled;
        // An answer whose head arrived is an answer, even when its body then fails.
        bool head = false;
        LocalAnswer answer;
        out.head_sink = [&](int status, const std::vector<http::Header>&) {
            head = true;
            answer.status = status;
            return true;
        };
        out.body_sink = [&](std::string_view piece) {
            answer.body.append(piece);
            return true;
        };
        auto response = client.perform(out);
        if (!response) {
            // An announced length over the limit ends the transfer before any body byte: the head did arrive.
            answer.too_large = response.error().kind == http::HttpFailureKind::TooLarge;
            if (!head && !answer.too_large) return std::unexpected(LocalNoAnswer{});
            answer.body_complete = false;
            return answer;
        }
        answer.status = response->status;
        return answer;
    }

    std::shared_ptr<http::HttpClient> client_;
    contracts::runtime::Executor pool_;
};

}  // namespace

std::shared_ptr<http::HttpClient> make_local_server_client() {
    // The local server is reached by plain HTTP, and the no_proxy entry keeps loopback requests
    // from being sent to a configured proxy.
    http::HttpClientOptions options;
    options.allow_plain_http = true;
    options.http2 = false;
    options.no_proxy = "127.0.0.1";
    return std::make_shared<http::HttpClient>(std::move(options));
}

std::shared_ptr<LocalHttp> make_local_http(std::shared_ptr<http::HttpClient> client,
                                           contracts::runtime::Executor blocking_pool) {
    return std::make_shared<HttpLocal>(std::move(client), std::move(blocking_pool));
}

}  // namespace quillpost::ai
