#pragma once
// A running agent server on loopback over a journal in a private folder, with tools of the tests' own, and a raw
// socket client that writes exact bytes and reads one answer.

#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "access/handler.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "support.hpp"

namespace quillpost::agents::testing {

inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kRevokedToken(64, 'e');

// Two tools: "draft_create" (a mutation, needs drafts) and "mail_read" (a read). Counts the runs.
class TestTools final : public AgentTools {
  public:
    Awaitable<std::expected<void, contracts::CoreError>> resolve_grant_scope(const Grant& grant) override {
        if (grant.revoked) co_return std::unexpected(agent_forbidden_error());
        co_return std::expected<void, contracts::CoreError>();
    }
    std::expected<bool, contracts::CoreError> check_tool_permission(const Grant& grant, std::string_view name) override {
        if (name == "mail_read" && grant.permissions.read) return false;
        if (name == "draft_create" && grant.permissions.drafts) return true;
        return std::unexpected(agent_forbidden_error());
    }
    contracts::JsonValue::Array catalogue(const Grant& grant) override {
        contracts::JsonValue::Array tools;
        for (const char* name : {"mail_read", "draft_create"}) {
            if (check_tool_permission(grant, name)) {
                tools.emplace_back(contracts::JsonValue::Object{
                    {"name", contracts::JsonValue(name)},
                    {"inputSchema", contracts::JsonValue(contracts::JsonValue::Object{{"type", contracts::JsonValue("object")}})}});
            }
        }
        return tools;
    }
    Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> dispatch_agent_tool(
        const ToolDispatch& call) override {
        ++runs;
        // A tool that never finishes, for the connection's time limit.
        if (call.arguments.find("hang") != nullptr) co_await contracts::runtime::never();
        if (const auto* fail = call.arguments.find("fail"); fail != nullptr) {
            co_return std::unexpected(contracts::CoreError{"Network", contracts::UserText(std::string(*fail->if_string())), true});
        }
        // A journal another program keeps locked past the wait, at the tool's first journal step.
        if (journal_busy_runs > 0) {
            --journal_busy_runs;
            co_return std::unexpected(journal_busy_error());
        }
        if (after_acting) after_acting();
        if (call.name == "mail_read") co_return contracts::JsonValue("the text");
        co_return contracts::JsonValue(contracts::JsonValue::Object{{"id", contracts::JsonValue("77")},
                                                                    {"run", contracts::JsonValue(runs.load())}});
    }
    std::optional<contracts::runtime::Executor> answer_executor() override { return answers_on; }
    std::atomic<int> runs{0};
    std::atomic<int> journal_busy_runs{0};  // how many of the next runs meet a busy journal
    std::function<void()> after_acting;     // runs once the tool has acted, before its answer
    std::optional<contracts::runtime::Executor> answers_on;  // where the endpoint writes the answers; set before calls
};

inline Grant test_grant(std::string id, bool revoked = false) {
    Grant g;
    g.id = std::move(id);
    g.name = "Test agent";
    g.account_scope = GrantAccountScope::All;
    g.permissions.drafts = true;
    g.revoked = revoked;
    g.created_at = "2026-01-01T00:00:00+00:00";
    return g;
}

// The application's runtime in miniature: one io_context on two threads.
class Runtime {
  public:
    Runtime() : guard_(context_.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        context_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    template <class T>
    T run(Awaitable<T> work) {
        return boost::asio::co_spawn(context_, std::move(work), boost::asio::use_future).get();
    }

  private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Seeds a journal with an active and a revoked grant.
inline void seed_journal(const std::filesystem::path& dir) {
    auto db = open_agent_journal(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(save_grant_row(**db, test_grant(std::string(64, '1')), sha256_hex(kToken)));
    ASSERT_TRUE(save_grant_row(**db, test_grant(std::string(64, '2'), true), sha256_hex(kRevokedToken)));
}

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;  // the server closed without an answer
};

class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : socket_(context_) {
        socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    }
    void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size())); }
    RawAnswer answer() {
        RawAnswer out;
        boost::system::error_code error;
        const auto head_end = boost::asio::read_until(socket_, buffer_, "\r\n\r\n", error);
        if (error) {
            out.closed = true;
            return out;
        }
        out.head.assign(boost::asio::buffers_begin(buffer_.data()),
                        boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(head_end));
        buffer_.consume(head_end);
        out.status = std::stoi(out.head.substr(9, 3));
        const auto at = out.head.find("Content-Length: ");
        const std::size_t length = std::stoul(out.head.substr(at + 16));
        if (buffer_.size() < length) boost::asio::read(socket_, buffer_, boost::asio::transfer_exactly(length - buffer_.size()));
        out.body.assign(boost::asio::buffers_begin(buffer_.data()),
                        boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(length));
        buffer_.consume(length);
        return out;
    }
    // True when the server has written or closed: a read would not wait.
    bool readable() {
        boost::system::error_code error;
        const std::size_t waiting = socket_.available(error);
        if (error || waiting > 0) return true;
        pollfd poll_fd{socket_.native_handle(), POLLIN, 0};
        return ::poll(&poll_fd, 1, 0) > 0;
    }
    // True when the server has closed the connection (reading gives the end of input).
    bool closed_by_server() {
        char byte = 0;
        boost::system::error_code error;
        socket_.read_some(boost::asio::buffer(&byte, 1), error);
        return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
    }

  private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf buffer_;
};

// Waits (for real) until the condition holds, at most 5 seconds.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

inline std::string host_of(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

inline std::string identity_request(std::uint16_t port, const std::string& challenge = std::string(64, 'a')) {
    return "GET /identity/" + challenge + " HTTP/1.1\r\nHost: " + host_of(port) + "\r\nConnection: keep-alive\r\n\r\n";
}

inline std::string post_request(std::uint16_t port, std::string_view body, std::string_view token = kToken,
                                std::string_view content_type = "application/json", std::string_view scheme = "Bearer ") {
    return "POST /request HTTP/1.1\r\nHost: " + host_of(port) + "\r\nAuthorization: " + std::string(scheme) +
           std::string(token) + "\r\nContent-Type: " + std::string(content_type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace quillpost::agents::testing
