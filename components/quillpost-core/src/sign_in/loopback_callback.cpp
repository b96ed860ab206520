/*
 * Receives the sign-in redirect on a loopback port and answers the browser. A listener opens on a
 * port chosen by the system, and one wait serves several connections at a time on a single strand,
 * which is why their shared state has no lock. Each connection reads a request head under a
 * deadline, has it judged against the caller's rules, writes a short text answer and closes. A
 * request judged invalid leaves the wait running; the first accepted one to finish its answer
 * stores the outcome and cancels the accept, which ends the wait.
 */
#include "sign_in/loopback_callback.hpp"

#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/support/program_launch.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::sign_in {

namespace rt = contracts::runtime;
using boost::asio::ip::tcp;

namespace {

// Plus signs must turn into spaces before percent decoding, or an encoded plus would be lost too:
// a+b%2Bc becomes "a b+c".
std::string form_decode(std::string_view text) {
    std::string spaced(text);
    for (auto& c : spaced)
        if (c == '+') c = ' ';
    return contracts::text::percent_decode(spaced);
}

// Folds ASCII letters only and does not depend on the locale, as header names need.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

constexpr std::string_view kBlankLine = "\r\n\r\n";

// Request line and headers; the Host value when they pass.
std::optional<std::string> check_head(std::string_view head, const CallbackRules& rules, std::string& target) {
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        // Splits at each single space, so two spaces in a row produce an empty part, the count is
        // no longer three and the request is refused.
        auto space = request_line.find(' ', start);
        parts.push_back(request_line.substr(start, space == std::string_view::npos ? space : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (parts.size() != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1") return std::nullopt;
    // A target that starts with two slashes would be resolved as another host instead of a path,
    // so it is refused before it gets that far.
    if (!parts[1].starts_with('/') || parts[1].starts_with("//")) return std::nullopt;
    // Written before the headers are checked; the caller may use it only when the function returns
    // a value.
    target = std::string(parts[1]);
    std::optional<std::string> host;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto name = line.substr(0, colon);
        auto value = trim(line.substr(colon + 1));
        // A request with a body is refused: any transfer encoding fails, and a content length
        // passes only when it is exactly 0.
        if (equal_ignoring_case(name, "transfer-encoding")) return std::nullopt;
        if (equal_ignoring_case(name, "content-length") && value != "0") return std::nullopt;
        if (equal_ignoring_case(name, "host")) {
            // A second Host header is refused even when it repeats the same value.
            if (host) return std::nullopt;
            host = std::string(value);
        }
    }
    // The value must match the expected host exactly, including letter case, with only the spaces
    // and tabs around it ignored.
    if (!host || *host != rules.host) return std::nullopt;
    return host;
}

}  // namespace

// Splits at & and at the first = of each piece: a=b=c gives the name a with the value b=c, and a
// lone a gives an empty value. Empty pieces, as in a=1&&b=2, are skipped. An empty query is valid
// and gives no pairs.
std::optional<QueryPairs> read_callback_query(std::string_view query) {
    QueryPairs pairs;
    if (query.empty()) return pairs;
    for (std::size_t start = 0;;) {
        auto amp = query.find('&', start);
        auto piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            auto name = form_decode(piece.substr(0, eq));
            auto value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
            // Names are compared after decoding, so %61=1&a=2 counts as a repeat. Refusing repeats
            // leaves no doubt about which value the rules will see.
            if (query_value(pairs, name) != nullptr) return std::nullopt;
            pairs.emplace_back(std::move(name), std::move(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return pairs;
}

// The pointer leads into the given pairs and holds only while they exist unchanged.
const std::string* query_value(const QueryPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return &value;
    return nullptr;
}

// Compares digests of both texts rather than the texts themselves.
bool same_state(std::string_view received, std::string_view expected) {
    return contracts::Fingerprint::of(received) == contracts::Fingerprint::of(expected);
}

// Every check must pass before the caller's rules see the query: valid UTF-8, a complete head, an
// acceptable request line and headers, and a target that leads to the redirect address. A failure
// at any step gives the same invalid outcome.
CallbackOutcome judge_callback_request(std::string_view request, const CallbackRules& rules) {
    const CallbackOutcome invalid{};
    if (!contracts::text::is_valid_utf8(request)) return invalid;
    auto blank = request.find(kBlankLine);
    if (blank == std::string_view::npos) return invalid;
    // Unless extra bytes are allowed, the blank line has to end the request: found at position
    // 100, it requires exactly 104 bytes.
    if (!rules.bytes_after_head_allowed && blank + kBlankLine.size() != request.size()) return invalid;
    std::string target;
    if (!check_head(request.substr(0, blank), rules, target)) return invalid;
    auto base = contracts::Url::parse(rules.redirect_uri);
    if (!base) return invalid;
    auto resolved = contracts::Url::parse(target, *base);
    // The target is resolved against the redirect address so that both are compared in parsed
    // form. Origin and path must agree and a fragment is refused; only the query may differ.
    if (!resolved || resolved->fragment() || resolved->origin() != base->origin() || resolved->path() != base->path()) {
        return invalid;
    }
    // A missing query is read as an empty one, leaving it to the rules to decide whether that is
    // acceptable.
    auto pairs = read_callback_query(resolved->query().value_or(std::string_view{}));
    if (!pairs) return invalid;
    return rules.judge_query(*pairs);
}

std::string callback_answer(bool accepted, std::string_view accepted_body, std::string_view invalid_body) {
    const std::string_view body = accepted ? accepted_body : invalid_body;
    std::string answer = "HTTP/1.1 ";
    answer += accepted ? "200 OK" : "400 Bad Request";
    answer += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    // Counts bytes, not characters, as Content-Length requires for a body in UTF-8.
    answer += std::to_string(body.size());
    answer +=
        "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src "
        "'none'\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

struct LoopbackListener::State {
    explicit State(const rt::Executor& executor) : acceptor(executor) {}
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
};

LoopbackListener::LoopbackListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the owned State needs its full definition, which only this
// source has.
LoopbackListener::~LoopbackListener() = default;

// Each step runs only if those before it succeeded, and any failure returns null. The acceptor in
// the dropped state closes itself.
std::unique_ptr<LoopbackListener> LoopbackListener::open(const rt::Executor& executor) {
    auto state = std::make_unique<State>(executor);
    boost::system::error_code error;
    // Port 0 asks the system for a free port; the real number is read back once the socket is
    // bound.
    const tcp::endpoint where(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    state->acceptor.open(where.protocol(), error);
    // Set before the socket starts listening, so that a program started later, such as the
    // browser, does not inherit it and hold the port.
    if (!error) contracts::close_on_exec(state->acceptor.native_handle());
    if (!error) state->acceptor.bind(where, error);
    if (!error) state->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) return nullptr;
    auto local = state->acceptor.local_endpoint(error);
    if (error || local.port() == 0) return nullptr;
    state->port = local.port();
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(state)));
}

std::uint16_t LoopbackListener::port() const noexcept {
    return state_->port;
}

namespace {

bool loopback_peer(const tcp::socket& socket) {
    boost::system::error_code error;
    auto peer = socket.remote_endpoint(error);
    if (error) return false;
    const auto address = peer.address();
    // The whole 127 block counts as loopback, so only the first byte is tested. A peer whose
    // address cannot be read is refused.
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.is_v6() && address.to_v6().is_loopback();
}

// Reads until the blank line, the limit, the end of the stream or an error; `complete` tells which.
rt::Awaitable<void> read_head(tcp::socket& socket, std::string& request, bool& complete, const CallbackLimits& limits) {
    std::string chunk(limits.read_chunk, '\0');
    for (;;) {
        boost::system::error_code error;
        auto read = co_await socket.async_read_some(boost::asio::buffer(chunk),
                                                    boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (error || read == 0) co_return;
        request.append(chunk.data(), read);
        // Searches everything received so far, because the four bytes of the blank line may be
        // spread over two reads.
        if (request.size() >= 4 && request.find(kBlankLine) != std::string::npos) {
            // The limit applies to where the blank line begins. Bytes read beyond it in the same
            // chunk do not count here; serve_connection tests the total size when the rules need
            // it.
            complete = request.find(kBlankLine) < limits.max_request_bytes;
            co_return;
        }
        if (request.size() > limits.max_request_bytes) co_return;
    }
}

// A failed write is dropped on purpose: the outcome does not depend on whether the browser got its
// answer.
rt::Awaitable<void> write_answer(tcp::socket& socket, const std::string& answer) {
    boost::system::error_code error;
    co_await boost::asio::async_write(socket, boost::asio::buffer(answer),
                                      boost::asio::redirect_error(boost::asio::use_awaitable, error));
}

}  // namespace

namespace {

// One connection of a wait, until its socket is closed; `reading` while its head may still come.
struct Held {
    // Shared with the running connection, so make_room and the end of the wait can close it from
    // outside and make a pending read fail.
    std::shared_ptr<tcp::socket> socket;
    bool reading = true;
    bool done = false;
};

// One wait's connections, all served on one strand: the first that carries a Code or a Denied ends the wait.
struct Serving {
    CallbackRules rules;
    CallbackLimits limits;
    // Held by reference and used by connections that run detached, so the timers must outlive
    // them.
    rt::Timers& timers;
    tcp::acceptor* acceptor;  // valid until `ended`
    std::optional<CallbackOutcome> outcome;
    bool ended = false;
    std::vector<std::shared_ptr<Held>> held;  // oldest first
};

// Connections whose heads are read at once. A newcomer over the cap closes the oldest that is still reading instead
// of being turned away itself: however many idle sockets a local process holds open or reopens, the browser's
// redirect, whose head comes with its connection, is read before it is the oldest.
constexpr std::size_t kMaxConnectionsAtOnce = 64;
// The pause before an accept that found no free descriptor is tried again, when no connection of ours is left to close.
constexpr std::chrono::milliseconds kDescriptorWait{50};

// Makes room for one more connection: forgets those done, and closes the oldest still reading when the cap is met.
// True when one was closed.
bool make_room(Serving& serving, std::size_t cap) {
    // Finished entries go first, which keeps the list from growing over a long wait.
    std::erase_if(serving.held, [](const auto& one) { return one->done; });
    std::size_t reading = 0;
    // Connections already writing their answer do not count and are not closed for room. With a
    // cap of 64 and 64 still reading, the oldest is closed and the newcomer brings the number back
    // to 64. A cap of 0 closes one whenever any is reading.
    for (const auto& one : serving.held) reading += one->reading ? 1 : 0;
    if (reading < cap) return false;
    for (const auto& one : serving.held) {
        if (!one->reading) continue;
        boost::system::error_code ignored;
        one->socket->close(ignored);
        // Set at once, because the connection's own coroutine clears it only when it next runs;
        // until then it would be counted and picked again.
        one->reading = false;
        return true;
    }
    return false;
}

// Whether an accept failed for want of descriptors or memory, which closing a connection can free.
bool out_of_descriptors(const boost::system::error_code& error) {
    return error == boost::asio::error::no_descriptors || error == boost::asio::error::no_buffer_space ||
           error == boost::asio::error::no_memory ||
           (error.category() == boost::system::system_category() && error.value() == ENFILE);
}

// Runs one connection from read to close. It holds its own share of the wait's state, so that
// state stays alive even if the wait ends first.
rt::Awaitable<void> serve_connection(std::shared_ptr<Serving> serving, std::shared_ptr<Held> held) {
    // Marks the entry as done however the coroutine is left, so that make_room can forget it.
    struct Done {
        Held& held;
        ~Done() { held.done = true; }
    } done{*held};
    const auto socket = held->socket;
    boost::system::error_code error;
    std::string request;
    bool complete = false;
    auto& timers = serving->timers;
    const auto& limits = serving->limits;
    const auto read_deadline = timers.clock().steady_now() + limits.read_deadline;
    auto reading = read_head(*socket, request, complete, limits);
    auto read_timer = timers.sleep_until(read_deadline);
    const auto read_winner = co_await rt::first_of(std::move(reading), std::move(read_timer));
    // From here on make_room leaves the connection alone, so the answer can still be written under
    // load.
    held->reading = false;
    CallbackOutcome outcome;
    // Where nothing may follow the head, the size limit covers all the bytes received, not just
    // the position of the blank line.
    if (!serving->rules.bytes_after_head_allowed && request.size() > limits.max_request_bytes) complete = false;
    // Index 0 means the read finished before its deadline. A timeout, an incomplete head or a wait
    // that has ended skips the judging, and the default outcome leads to the refusal answer.
    if (read_winner == 0 && complete && !serving->ended) outcome = judge_callback_request(request, serving->rules);
    const bool accepted = outcome.verdict != CallbackVerdict::Invalid;

    const auto answer = callback_answer(accepted, serving->rules.accepted_body, serving->rules.invalid_body);
    const auto write_deadline = timers.clock().steady_now() + limits.write_deadline;
    auto writing = write_answer(*socket, answer);
    auto write_timer = timers.sleep_until(write_deadline);
    co_await rt::first_of(std::move(writing), std::move(write_timer));
    socket->shutdown(tcp::socket::shutdown_both, error);
    socket->close(error);
    // Stored only after the answer, because the end of the wait closes all sockets and would cut
    // it off. Both conditions are tested again since another connection may have finished during
    // the write; the first to get here wins.
    if (accepted && !serving->ended && !serving->outcome) {
        serving->outcome = std::move(outcome);
        // Wakes the loop in serve_connections, which would otherwise stay in its accept until
        // another connection came.
        serving->acceptor->cancel(error);
    }
}

rt::Awaitable<std::optional<CallbackOutcome>> serve_connections(std::shared_ptr<Serving> serving) {
    // However the wait ends (an outcome, a failed accept, the caller's cancellation), the connections still being
    // served are closed with it.
    struct End {
        Serving& serving;
        ~End() {
            // Connections still running see this flag and no longer touch the acceptor, which may
            // be gone once the wait is over.
            serving.ended = true;
            boost::system::error_code ignored;
            for (const auto& one : serving.held) one->socket->close(ignored);
        }
    } end{*serving};
    // This is the strand that wait_for_callback started the loop on; the connections are spawned
    // on it too, so none of them runs at the same time as another or as the loop.
    const auto executor = co_await boost::asio::this_coro::executor;
    while (!serving->outcome) {
        boost::system::error_code error;
        auto socket = std::make_shared<tcp::socket>(serving->acceptor->get_executor());
        co_await serving->acceptor->async_accept(*socket, boost::asio::redirect_error(boost::asio::use_awaitable, error));
        // Tested before the error, because the cancel that follows an outcome makes the accept
        // fail, and that must not be reported as a failed wait.
        if (serving->outcome) break;
        if (error && out_of_descriptors(error)) {
            // A local process that took every descriptor does not end the sign-in: the oldest connection still
            // reading gives its own up, and the accept is tried again once its close has run.
            if (!make_room(*serving, 0)) co_await serving->timers.sleep_for(kDescriptorWait);
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
            continue;
        }
        // Any other accept error ends the wait with no outcome, which differs from an invalid
        // request, after which the loop goes on.
        if (error) co_return std::nullopt;
        contracts::close_on_exec(socket->native_handle());
        // Dropping the last reference to the socket closes it without an answer.
        if (!loopback_peer(*socket)) continue;
        (void)make_room(*serving, kMaxConnectionsAtOnce);
        auto held = std::make_shared<Held>(Held{socket});
        serving->held.push_back(held);
        boost::asio::co_spawn(executor, serve_connection(serving, std::move(held)), boost::asio::detached);
    }
    co_return serving->outcome;
}

}  // namespace

// The listener has to stay alive until this completes, since the loop works on its acceptor
// through a plain pointer. The limits and rules are copied or moved into the shared state.
rt::Awaitable<std::optional<CallbackOutcome>> LoopbackListener::wait_for_callback(CallbackRules rules,
                                                                                  rt::Timers& timers,
                                                                                  CallbackLimits limits) {
    auto serving = std::make_shared<Serving>(Serving{std::move(rules), limits, timers, &state_->acceptor, {}, false, {}});
    auto strand = boost::asio::make_strand(state_->acceptor.get_executor());
    auto served = serve_connections(std::move(serving));
    // The coroutine created above has not started yet; it first runs here, on the strand, while
    // the caller waits on its own executor.
    co_return co_await boost::asio::co_spawn(strand, std::move(served), boost::asio::use_awaitable);
}

}  // namespace quillpost::core::sign_in
