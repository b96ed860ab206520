#include "quillpost/imap/exchange_probe.hpp"

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::imap {
namespace {

constexpr std::size_t kMaxAddressBytes = 320;
constexpr std::size_t kMaxHostnameBytes = 253;

// Above U+0020, outside U+007F..U+009F and not white space; bytes that are not UTF-8 pass like other text.
bool has_forbidden_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto point = contracts::text::decode_utf8(text, pos);
        if (!point) {
            ++pos;
            continue;
        }
        if (*point <= 0x20 || contracts::text::is_control(*point) || contracts::text::is_white_space(*point))
            return true;
    }
    return false;
}

bool is_tab_or_visible_ascii(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// The white space that separates the words of a challenge item: ASCII and Unicode.
std::size_t space_length(std::string_view text, std::size_t pos) {
    const char c = text[pos];
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return 1;
    std::size_t next = pos;
    const auto point = contracts::text::decode_utf8(text, next);
    if (point && contracts::text::is_white_space(*point)) return next - pos;
    return 0;
}

std::string_view first_word(std::string_view item) {
    std::size_t begin = 0;
    while (begin < item.size()) {
        const auto n = space_length(item, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = begin;
    while (end < item.size() && space_length(item, end) == 0) ++end;
    return item.substr(begin, end - begin);
}

// Raises the client's flag when the token asks to stop, for as long as the request runs.
class StopFlag {
  public:
    explicit StopFlag(const contracts::CancelToken& token) : callback_(token, [this] { flag_.store(true); }) {}
    const std::atomic<bool>* get() const { return &flag_; }

  private:
    std::atomic<bool> flag_{false};
    std::stop_callback<std::function<void()>> callback_;
};

}  // namespace

bool is_valid_hostname(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostnameBytes) return false;
    std::size_t start = 0;
    for (;;) {
        auto end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const auto label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
        if (end == host.size()) return true;
        start = end + 1;
    }
}

std::optional<std::string_view> exchange_email_domain(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    if (address.substr(0, at).find('@') != std::string_view::npos) return std::nullopt;
    if (address.size() > kMaxAddressBytes || has_forbidden_character(address)) return std::nullopt;
    const auto domain = address.substr(at + 1);
    if (!is_valid_hostname(domain)) return std::nullopt;
    return domain;
}

std::optional<contracts::Url> ews_url_for_host(std::string_view host, std::uint16_t port) {
    if (port == 0 || !is_valid_hostname(host)) return std::nullopt;
    auto url =
        contracts::Url::parse("https://" + std::string(host) + ":" + std::to_string(port) + std::string(kEwsPath));
    if (!url) return std::nullopt;
    return std::move(*url);
}

bool exchange_auth_schemes(std::uint16_t status, std::string_view challenge) {
    if (status != 401) return false;
    std::size_t start = 0;
    for (;;) {
        const auto comma = challenge.find(',', start);
        const auto item =
            challenge.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto word = first_word(item);
        if (!word.empty() &&
            (contracts::text::iequals_ascii(word, "negotiate") || contracts::text::iequals_ascii(word, "basic") ||
             contracts::text::iequals_ascii(word, "ntlm")))
            return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

bool probe_exchange_endpoint(contracts::http::HttpClient& client, const contracts::Url& url,
                             const contracts::http::HttpLimits& limits, const contracts::CancelToken& cancel) {
    if (cancel.stop_requested()) return false;
    contracts::http::HttpRequest request;
    request.url = url.href();
    request.limits = limits;
    StopFlag flag(cancel);
    request.cancelled = flag.get();
    auto response = client.perform(request);
    if (!response) return false;
    std::string joined;
    bool first = true;
    for (auto value : response->header_values("www-authenticate")) {
        if (!is_tab_or_visible_ascii(value)) continue;
        if (!first) joined += ',';
        joined += value;
        first = false;
    }
    return exchange_auth_schemes(static_cast<std::uint16_t>(response->status), joined);
}

}  // namespace quillpost::imap
