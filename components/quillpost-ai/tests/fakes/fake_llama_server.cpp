// A stand-in for the llama.cpp HTTP server ("llama-server"), written from its public documentation: it takes the
// same command line, reads the API key file, answers GET /health without a key (503 while "loading", then 200),
// and requires "Authorization: Bearer <key>" on every other endpoint (401 "Invalid API Key" otherwise). It serves
// GET /props and POST /v1/chat/completions with OpenAI-style answers and llama.cpp's "timings", whole or streamed
// as server-sent events.
//
// Behaviour for a test is read, at every request, from "fake-control.json" beside the model file:
//   exit_if_program_contains  text: exit at once with status 1 when argv[0] contains it (a GPU build that fails)
//   loading_ms                503 on /health for this long after start
//   auth_disabled             true: every endpoint answers without a key (a stranger's server on the port)
//   content                   the assistant message's content (a string, or null); default {"text":"ok"}
//   answers                   [{"system_starts_with": text, "content": ...}, ...]: the content of the first entry
//                             whose text begins the request's system message, before "content"
//   omit_content              true: the message carries no "content" key
//   no_choices                true: "choices" is empty
//   status                    answer the completion with this status and an error body
//   raw_body                  answer the completion with these bytes verbatim (malformed JSON, say)
//   huge_bytes                answer the completion with a valid body padded to at least this size
//   delay_ms                  wait this long before answering a completion
//   die                       true: exit without answering a completion
//   force_stream              true: stream the answer even when the request asked for a whole one
//   predicted_n, predicted_ms the generation timings to report (default: the tokens asked for, 3200 ms)
// Every request is appended as one JSON line to "fake-requests.jsonl" beside the model file, and the process id
// to "fake-pids".

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/json/src.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

struct Config {
    std::string program;
    std::string model;
    std::string key;
    unsigned short port = 0;
    std::string folder;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

Config config;
std::mutex log_mutex;

[[noreturn]] void refuse(const std::string& why, int code = 2) {
    std::cerr << "fake llama-server: " << why << "\n";
    std::exit(code);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

json::object control() {
    const std::string text = read_file(config.folder + "/fake-control.json");
    if (text.empty()) return {};
    boost::system::error_code ec;
    auto value = json::parse(text, ec);
    if (ec || !value.is_object()) return {};
    return value.as_object();
}

void parse_arguments(int argc, char** argv) {
    // Exactly the command line the client must pass, in its order.
    std::vector<std::string> args(argv + 1, argv + argc);
    config.program = argv[0];
    if (args.size() != 16) refuse("expected 16 arguments");
    const char* flags[] = {"--model",
                           nullptr,
                           "--host",
                           nullptr,
                           "--port",
                           nullptr,
                           "--api-key-file",
                           nullptr,
                           "--ctx-size",
                           nullptr,
                           "--sleep-idle-seconds",
                           nullptr,
                           "--reasoning",
                           nullptr,
                           "--no-ui",
                           "--no-agent"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (flags[i] != nullptr && args[i] != flags[i]) refuse(std::string("expected ") + flags[i]);
    }
    if (args[3] != "127.0.0.1") refuse("host must be 127.0.0.1");
    if (args[9] != "16384" && args[9] != "8192" && args[9] != "4096") refuse("bad --ctx-size");
    if (args[11] != "600" || args[13] != "off") refuse("bad --sleep-idle-seconds or --reasoning");
    config.model = args[1];
    config.port = static_cast<unsigned short>(std::stoul(args[5]));
    const char* offline = std::getenv("HF_HUB_OFFLINE");
    if (offline == nullptr || std::string(offline) != "1") refuse("HF_HUB_OFFLINE is not 1");
    // The key file: the key and one line feed.
    std::string key = read_file(args[7]);
    if (key.size() != 65 || key.back() != '\n') refuse("key file is not 64 digits and a line feed");
    key.pop_back();
    config.key = key;
    const auto slash = config.model.rfind('/');
    config.folder = slash == std::string::npos ? "." : config.model.substr(0, slash);
    if (::access(config.model.c_str(), R_OK) != 0) refuse("model file missing");
}

void log_request(const http::request<http::string_body>& request) {
    json::object line;
    line["method"] = std::string(request.method_string());
    line["path"] = std::string(request.target());
    auto auth = request.find(http::field::authorization);
    line["authorization"] = auth == request.end() ? json::value(nullptr) : json::value(std::string(auth->value()));
    line["content_type"] = std::string(request[http::field::content_type]);
    line["body"] = request.body();
    std::lock_guard lock(log_mutex);
    std::ofstream out(config.folder + "/fake-requests.jsonl", std::ios::app);
    out << json::serialize(line) << "\n";
}

json::object error_body(int code, const std::string& message, const std::string& type) {
    return json::object{{"error", json::object{{"code", code}, {"message", message}, {"type", type}}}};
}

using Response = http::response<http::string_body>;

Response reply(unsigned version, int status, const std::string& body, const char* type = "application/json") {
    Response response{static_cast<http::status>(status), version};
    response.set(http::field::server, "llama.cpp");
    response.set(http::field::content_type, type);
    response.body() = body;
    response.prepare_payload();
    return response;
}

json::object timings(const json::object& ctl, std::int64_t asked) {
    json::object t;
    t["prompt_n"] = 24;
    t["prompt_ms"] = 35.5;
    t["prompt_per_token_ms"] = 1.479;
    t["prompt_per_second"] = 676.0;
    t["predicted_n"] = ctl.contains("predicted_n") ? ctl.at("predicted_n") : json::value(asked);
    t["predicted_ms"] = ctl.contains("predicted_ms") ? ctl.at("predicted_ms") : json::value(3200.0);
    t["predicted_per_token_ms"] = 25.0;
    t["predicted_per_second"] = 40.0;
    return t;
}

// Writes the answer itself for streams; returns false when it has answered.
bool chat_completion(tcp::socket& socket, const http::request<http::string_body>& request, Response& out) {
    const auto ctl = control();
    boost::system::error_code ec;
    auto parsed = json::parse(request.body(), ec);
    if (ec || !parsed.is_object()) {
        out = reply(request.version(), 500, json::serialize(error_body(500, "Failed to parse JSON", "server_error")));
        return true;
    }
    const auto& body = parsed.as_object();
    const auto* messages = body.if_contains("messages");
    if (messages == nullptr || !messages->is_array() || messages->as_array().empty()) {
        out = reply(request.version(), 400,
                    json::serialize(error_body(400, "'messages' is required", "invalid_request_error")));
        return true;
    }
    if (ctl.contains("delay_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ctl.at("delay_ms").to_number<std::int64_t>()));
    }
    if (ctl.contains("die") && ctl.at("die").as_bool()) std::_Exit(9);
    if (ctl.contains("status")) {
        const int status = static_cast<int>(ctl.at("status").to_number<std::int64_t>());
        out = reply(request.version(), status, json::serialize(error_body(status, "Internal error", "server_error")));
        return true;
    }
    if (ctl.contains("raw_body")) {
        out = reply(request.version(), 200, std::string(ctl.at("raw_body").as_string()));
        return true;
    }
    std::int64_t asked = 16;
    if (const auto* max = body.if_contains("max_tokens"); max != nullptr && max->is_int64()) asked = max->as_int64();
    if (const auto* max = body.if_contains("max_tokens"); max != nullptr && max->is_uint64()) {
        asked = static_cast<std::int64_t>(max->as_uint64());
    }
    json::value content = ctl.contains("content") ? ctl.at("content") : json::value("{\"text\":\"ok\"}");
    if (const auto* answers = ctl.if_contains("answers"); answers != nullptr && answers->is_array()) {
        const auto& first = messages->as_array().front();
        const json::value* system = first.is_object() ? first.as_object().if_contains("content") : nullptr;
        const std::string_view prompt =
            system != nullptr && system->is_string() ? std::string_view(system->as_string()) : std::string_view{};
        for (const auto& entry : answers->as_array()) {
            if (!entry.is_object()) continue;
            const auto* prefix = entry.as_object().if_contains("system_starts_with");
            if (prefix == nullptr || !prefix->is_string() || !prompt.starts_with(std::string_view(prefix->as_string())))
                continue;
            if (const auto* scripted = entry.as_object().if_contains("content")) content = *scripted;
            break;
        }
    }
    json::object message{{"role", "assistant"}};
    if (!(ctl.contains("omit_content") && ctl.at("omit_content").as_bool())) message["content"] = content;
    json::array choices;
    if (!(ctl.contains("no_choices") && ctl.at("no_choices").as_bool())) {
        choices.push_back(json::object{{"index", 0}, {"finish_reason", "stop"}, {"message", message}});
    }
    const bool stream = (body.contains("stream") && body.at("stream").is_bool() && body.at("stream").as_bool()) ||
                        (ctl.contains("force_stream") && ctl.at("force_stream").as_bool());
    if (stream) {
        // Server-sent events: one chunk with the whole content, the final chunk, then [DONE].
        Response head{http::status::ok, request.version()};
        head.set(http::field::content_type, "text/event-stream");
        std::string events;
        json::object chunk{
            {"object", "chat.completion.chunk"},
            {"choices", json::array{json::object{{"index", 0}, {"delta", json::object{{"content", content}}}}}}};
        events += "data: " + json::serialize(chunk) + "\n\n";
        json::object last{
            {"object", "chat.completion.chunk"},
            {"choices", json::array{json::object{{"index", 0}, {"finish_reason", "stop"}, {"delta", json::object{}}}}},
            {"timings", timings(ctl, asked)}};
        events += "data: " + json::serialize(last) + "\n\ndata: [DONE]\n\n";
        head.body() = events;
        head.prepare_payload();
        http::write(socket, head, ec);
        return false;
    }
    json::object answer{
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", "gguf"},
        {"choices", choices},
        {"usage", json::object{{"prompt_tokens", 24}, {"completion_tokens", asked}, {"total_tokens", 24 + asked}}},
        {"timings", timings(ctl, asked)}};
    std::string text = json::serialize(answer);
    if (ctl.contains("huge_bytes")) {
        const auto size = static_cast<std::size_t>(ctl.at("huge_bytes").to_number<std::int64_t>());
        answer["padding"] = std::string(size, 'x');
        text = json::serialize(answer);
    }
    out = reply(request.version(), 200, text);
    return true;
}

void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        log_request(request);
        const std::string target(request.target());
        const auto ctl = control();
        Response response;
        bool write = true;
        if (target == "/health" || target == "/v1/health") {
            const auto loading = std::chrono::milliseconds(
                ctl.contains("loading_ms") ? ctl.at("loading_ms").to_number<std::int64_t>() : 0);
            if (std::chrono::steady_clock::now() - config.started < loading) {
                response = reply(request.version(), 503,
                                 json::serialize(error_body(503, "Loading model", "unavailable_error")));
            } else {
                response = reply(request.version(), 200, R"({"status":"ok"})");
            }
        } else {
            auto auth = request.find(http::field::authorization);
            const bool open = ctl.contains("auth_disabled") && ctl.at("auth_disabled").as_bool();
            if (!open && (auth == request.end() || std::string(auth->value()) != "Bearer " + config.key)) {
                response = reply(request.version(), 401,
                                 json::serialize(error_body(401, "Invalid API Key", "authentication_error")));
            } else if (target == "/props" && request.method() == http::verb::get) {
                json::object props{{"model_path", config.model},
                                   {"total_slots", 1},
                                   {"default_generation_settings", json::object{{"n_ctx", 4096}}}};
                response = reply(request.version(), 200, json::serialize(props));
            } else if (target == "/v1/chat/completions" && request.method() == http::verb::post) {
                write = chat_completion(socket, request, response);
            } else {
                response = reply(request.version(), 404,
                                 json::serialize(error_body(404, "File Not Found", "not_found_error")));
            }
        }
        if (write) {
            response.keep_alive(request.keep_alive());
            http::write(socket, response, ec);
            if (ec || !request.keep_alive()) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    parse_arguments(argc, argv);
    const auto ctl = control();
    if (ctl.contains("exit_if_program_contains") &&
        config.program.find(std::string(ctl.at("exit_if_program_contains").as_string())) != std::string::npos) {
        return 1;
    }
    {
        std::ofstream pids(config.folder + "/fake-pids", std::ios::app);
        pids << ::getpid() << "\n";
    }
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), config.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // As the real server: a port it cannot bind ends it.
    if (ec) refuse("could not bind: " + ec.message(), 1);
    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) continue;
        std::thread(serve, std::move(socket)).detach();
    }
}
