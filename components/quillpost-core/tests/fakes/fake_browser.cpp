/*
 * Plays the browser in a sign-in: it records the URL it is asked to open, lets a callback decide
 * where the page would redirect, and requests that address over loopback. The request runs on its
 * own thread, or inside open() when so configured, and its outcome is kept for the test to read.
 * One mutex guards the state shared with those threads, so call wait() before reading answers.
 * Free helpers read a port, test whether it accepts connections, and translate texts.
 */
#include "fakes/fake_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "quillpost/contracts/http/http_client.hpp"

namespace quillpost::core::fakes {

FakeBrowser::FakeBrowser(Decide decide) : decide_(std::move(decide)) {}

// The threads use this object, and destroying a joinable std::thread terminates the process.
FakeBrowser::~FakeBrowser() {
    wait();
}

// Choices are used up in order, one per open(); once they run out the default applies. A failed
// launch consumes none.
void FakeBrowser::script(std::string choice) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(choice));
}

void FakeBrowser::set_default_choice(std::string choice) {
    std::lock_guard lock(mutex_);
    default_choice_ = std::move(choice);
}

void FakeBrowser::fail_launches(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

void FakeBrowser::follow_before_returning(bool follow) {
    std::lock_guard lock(mutex_);
    follow_before_returning_ = follow;
}

// False means the launch itself failed, though the URL is recorded even then. A callback that
// returns no location still counts as a successful launch.
bool FakeBrowser::open(std::string_view url) {
    std::string choice;
    {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(url);
        if (fail_) return false;
        if (script_.empty()) {
            choice = default_choice_;
        } else {
            choice = script_.front();
            script_.erase(script_.begin());
        }
    }
    // Called without the lock, so the callback may use this object's other methods.
    auto location = decide_(std::string(url), choice);
    if (!location) return true;
    std::unique_lock lock(mutex_);
    followed_.push_back(*location);
    if (follow_before_returning_) {
        // follow() takes the same mutex to store its answer, so holding it here would deadlock.
        lock.unlock();
        follow(std::move(*location));
        return true;
    }
    threads_.emplace_back([this, where = std::move(*location)] { follow(where); });
    return true;
}

void FakeBrowser::follow(std::string location) {
    // http://localhost:<port>/...: the connection goes to 127.0.0.1, the Host stays "localhost:<port>".
    const auto authority_start = location.find("://") + 3;
    const auto authority_end = location.find('/', authority_start);
    const auto authority = location.substr(authority_start, authority_end - authority_start);
    const auto port = authority.substr(authority.find(':') + 1);
    contracts::http::HttpClientOptions options;
    options.allow_plain_http = true;
    options.http2 = false;
    options.idle_connections = 0;
    // Bypasses any proxy, which could not reach this machine's loopback listener.
    options.no_proxy = "*";
    options.connect_to = {"localhost:" + port + ":127.0.0.1:" + port};
    contracts::http::HttpClient client(options);
    contracts::http::HttpRequest request;
    request.url = location;
    // Also bounds how long wait() can block on a listener that never answers.
    request.limits.total = std::chrono::seconds(20);
    auto response = client.perform(request);
    std::lock_guard lock(mutex_);
    // A failed request adds a default answer, so each followed location gets one entry. Entries
    // are in order of completion, which may differ from followed().
    answers_.push_back(response ? BrowserAnswer{response->status, response->body} : BrowserAnswer{});
}

void FakeBrowser::wait() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined outside it, because each thread needs the mutex to
        // finish.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

std::vector<std::string> FakeBrowser::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<BrowserAnswer> FakeBrowser::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::vector<std::string> FakeBrowser::followed() const {
    std::lock_guard lock(mutex_);
    return followed_;
}

std::uint16_t port_of(std::string_view location) {
    const auto authority_start = location.find("://") + 3;
    const auto authority = location.substr(authority_start, location.find('/', authority_start) - authority_start);
    // The authority is cut out first, so a colon in the path or query cannot be mistaken for the
    // port separator.
    return static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(authority.rfind(':') + 1))));
}

bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A completed handshake is the whole test; no data is sent.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return connected;
}

std::string in_german(contracts::Text text) {
    static const std::map<std::string_view, std::string_view> kGerman{
        {"core.GoogleCallbackBody", "Antwort der Google-Anmeldung erhalten. Kehren Sie zu Quillpost zurück."},
        {"core.MicrosoftCallbackBody", "Antwort der Microsoft-Anmeldung erhalten. Kehren Sie zu Quillpost zurück."},
        {"core.InvalidCallbackBody", "Ungültiger Anmelderückruf."}};
    const auto found = kGerman.find(text.id());
    // Texts without a translation here fall back to their own wording.
    return std::string(found == kGerman.end() ? std::string_view(text) : found->second);
}

}  // namespace quillpost::core::fakes
