#include "fakes/fake_browser.hpp"

#include "quillpost/contracts/http/http_client.hpp"

namespace quillpost::core::fakes {

FakeBrowser::FakeBrowser(Decide decide) : decide_(std::move(decide)) {}

FakeBrowser::~FakeBrowser() {
    wait();
}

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
    auto location = decide_(std::string(url), choice);
    if (!location) return true;
    std::lock_guard lock(mutex_);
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
    options.no_proxy = "*";
    options.connect_to = {"localhost:" + port + ":127.0.0.1:" + port};
    contracts::http::HttpClient client(options);
    contracts::http::HttpRequest request;
    request.url = location;
    request.limits.total = std::chrono::seconds(20);
    auto response = client.perform(request);
    std::lock_guard lock(mutex_);
    answers_.push_back(response ? BrowserAnswer{response->status, response->body} : BrowserAnswer{});
}

void FakeBrowser::wait() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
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

}  // namespace quillpost::core::fakes
