#pragma once
// LocalHttp over the shared HTTP client: each request runs on the blocking pool, plain HTTP to 127.0.0.1 only,
// never through a proxy.

#include <memory>

#include "quillpost/ai/local_http.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::contracts::http {
class HttpClient;
}

namespace quillpost::ai {

// The client to give it: plain HTTP allowed and "127.0.0.1" on the no-proxy list.
[[nodiscard]] std::shared_ptr<contracts::http::HttpClient> make_local_server_client();

[[nodiscard]] std::shared_ptr<LocalHttp> make_local_http(std::shared_ptr<contracts::http::HttpClient> client,
                                                         contracts::runtime::Executor blocking_pool);

}  // namespace quillpost::ai
