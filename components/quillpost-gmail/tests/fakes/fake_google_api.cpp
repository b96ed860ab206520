/*
 * Runs an HTTPS server that stands in for Google's Gmail, Calendar, Tasks and People APIs so tests
 * can drive a client against it. Each request is logged, checked for a token and scope, and
 * matched against the faults a test has queued; it is then routed by path prefix to the shared
 * state object, and a successful reply may still be swapped for a failure. Test calls and server
 * requests meet in that one state, guarded by its mutex. The detail helpers parse queries, paths
 * and times, and build the JSON replies and page tokens.
 */
#include "fakes/fake_google_api.hpp"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "fakes/fake_google_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::gmail::fakes {

using testing::TestReply;
using testing::TestRequest;

namespace detail {

// Splits the query on '&' and then on the first '=', and decodes last, so an encoded separator
// inside a value cannot split it. Repeated keys are kept in the order sent, a target without '?'
// leaves no entries, and "a=b=c" becomes key "a" with value "b=c".
FakeQuery::FakeQuery(std::string_view target) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return;
    std::string_view query = target.substr(mark + 1);
    const auto decode = [](std::string_view text) {
        std::string spaced(text);
        // Plus signs must become spaces before percent decoding. Done the other way round, an
        // encoded plus would turn into a space too: "a+b%2Bc" has to come out as "a b+c".
        std::ranges::replace(spaced, '+', ' ');
        return contracts::text::percent_decode(spaced);
    };
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            // A key without '=' is stored with an empty value, so it still counts as present.
            entries_.emplace_back(decode(pair), std::string{});
        } else {
            entries_.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        }
    }
}

// The earliest entry wins when a key is repeated. An empty optional means the key is absent, which
// differs from a key sent with an empty value.
std::optional<std::string> FakeQuery::first(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::vector<std::string> FakeQuery::all(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : entries_) {
        if (k == key) out.push_back(v);
    }
    return out;
}

// The fallback applies only when the key is absent. A key that is present with an empty or unknown
// value reads as false, even if the fallback is true.
bool FakeQuery::flag(std::string_view key, bool fallback) const {
    const auto value = first(key);
    if (!value) return fallback;
    return *value == "true" || *value == "1";
}

std::string fake_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the argument list it is given, so it runs on a copy and leaves
    // the original for the pass that writes.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // The extra byte holds the terminator that vsnprintf writes, and pop_back removes it
    // afterwards: a five-character result uses a buffer of six. A negative size, meaning a format
    // error, counts as zero and ends as an empty string.
    std::string out(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.pop_back();
    return out;
}

// Returns the decoded parts of the path after the prefix, or nothing when the prefix does not
// match. A trailing slash adds no empty segment, but a double slash in the middle does: "a//b"
// gives "a", "" and "b".
std::vector<std::string> fake_path_segments(std::string_view path, std::string_view prefix) {
    std::vector<std::string> out;
    if (!path.starts_with(prefix)) return out;
    std::string_view rest = path.substr(prefix.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Decoding comes after the split so that an id holding an encoded slash stays one segment:
        // "calendars/a%2Fb/events" gives three segments, the second being "a/b".
        out.push_back(contracts::text::percent_decode(rest.substr(0, slash)));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return out;
}

TestReply fake_json_reply(int status, const JsonValue& body, std::vector<std::pair<std::string, std::string>> headers) {
    TestReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"}, {"Vary", "Origin, X-Origin, Referer"}};
    for (auto& header : headers) reply.headers.push_back(std::move(header));
    reply.body = contracts::json::write_json(body);
    return reply;
}

TestReply fake_empty_reply(int status) {
    TestReply reply;
    reply.status = status;
    return reply;
}

// The code serves as both the HTTP status and the "code" member of the body, so the two cannot
// disagree. The message appears twice as well, at the top of the error and in the single entry of
// its "errors" list.
TestReply fake_google_error(int code, std::string_view status, std::string_view reason, std::string_view message,
                            std::string_view domain) {
    Object item{{"domain", std::string(domain)}, {"reason", std::string(reason)}, {"message", std::string(message)}};
    Object error{{"code", code},
                 {"message", std::string(message)},
                 {"status", std::string(status)},
                 {"errors", JsonValue(Array{JsonValue(item)})}};
    return fake_json_reply(code, JsonValue(Object{{"error", JsonValue(error)}}));
}

TestReply fake_not_found() {
    return fake_google_error(404, "NOT_FOUND", "notFound", "Requested entity was not found.");
}

TestReply fake_bad_request(std::string_view message, std::string_view reason) {
    return fake_google_error(400, "INVALID_ARGUMENT", reason, message);
}

TestReply fake_precondition_failed() {
    return fake_google_error(412, "FAILED_PRECONDITION", "conditionNotMet", "Precondition Failed");
}

// Gives an empty optional both for text that does not parse and for valid JSON that is not an
// object, such as an array.
std::optional<Object> fake_json_object(std::string_view body) {
    auto parsed = contracts::json::parse_json_value(body);
    if (!parsed) return std::nullopt;
    if (const auto* object = parsed->if_object()) return *object;
    return std::nullopt;
}

// Merges one level deep. A null removes the key and any other value replaces the old one whole, so
// patching {"a":{"x":1}} with {"a":{"y":2}} leaves {"a":{"y":2}}. Keys the patch does not mention
// stay as they are.
void fake_apply_change(Object& item, const Object& patch) {
    for (const auto& [key, value] : patch) {
        if (value.is_null()) {
            item.erase(key);
        } else {
            item[key] = value;
        }
    }
}

// The pointer refers into the object given, so it must not be used after that object is gone or
// the member has been erased. Null covers both an absent key and a value that is not a string.
const std::string* fake_string_member(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.if_string();
}

std::optional<bool> fake_bool_member(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->second.if_bool()) return std::nullopt;
    return *found->second.if_bool();
}

// Entries that are not strings are skipped, so the result can be shorter than the array. An absent
// key and a value of another type both give an empty list.
std::vector<std::string> fake_string_array(const Object& object, std::string_view key) {
    std::vector<std::string> out;
    const auto found = object.find(key);
    if (found == object.end() || !found->second.if_array()) return out;
    for (const auto& item : *found->second.if_array()) {
        if (const auto* text = item.if_string()) out.push_back(*text);
    }
    return out;
}

// The token is the kind and the offset joined by a colon and then encoded, for example
// "events:50". Carrying the kind lets fake_page_offset turn down a token issued for a different
// listing.
std::string fake_page_token(std::string_view kind, std::size_t offset) {
    return contracts::text::encode_base64(std::string(kind) + ":" + std::to_string(offset),
                                          contracts::text::Base64Form::Unpadded);
}

std::optional<std::size_t> fake_page_offset(std::string_view kind, std::string_view token) {
    const auto decoded = contracts::text::decode_base64(token, contracts::text::Base64Form::Unpadded);
    if (!decoded || !decoded->starts_with(std::string(kind) + ":")) return std::nullopt;
    std::size_t offset = 0;
    const auto* first = decoded->data() + kind.size() + 1;
    const auto* last = decoded->data() + decoded->size();
    // The whole remainder has to be a number that fits. "events:", "events:50x" and an overflowing
    // offset are all refused instead of being read as some other page.
    const auto [end, ec] = std::from_chars(first, last, offset);
    if (ec != std::errc{} || end != last) return std::nullopt;
    return offset;
}

std::string fake_rfc3339(std::chrono::system_clock::time_point at) {
    // Rounding goes down, not toward zero, so times before 1970 also split into a day and a
    // non-negative time of day. One millisecond before the epoch prints as
    // 1969-12-31T23:59:59.999Z.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
    const auto day = std::chrono::floor<std::chrono::days>(ms);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(ms - day);
    return fake_printf("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                       static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

// Accepts a bare date, read as midnight UTC, or a date and time with an optional fraction and a
// required zone. Fields are read at fixed positions, and the result is the UTC instant after the
// zone offset is taken out.
std::optional<std::chrono::system_clock::time_point> fake_parse_rfc3339(std::string_view text) {
    // Reads exactly the given number of characters as an integer. It fails when the text is too
    // short or when a character in the span is left over, so callers may ask for positions past
    // the end.
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > text.size()) return std::nullopt;
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + length, value);
        if (ec != std::errc{} || end != text.data() + at + length) return std::nullopt;
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    // The three fields are tested first: the day can only have been read if the text has at least
    // ten characters, which makes the two separator lookups valid.
    if (!year || !month || !day || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Rejects days the calendar does not have, such as 30 February.
    if (!date.ok()) return std::nullopt;
    std::chrono::system_clock::time_point at = std::chrono::sys_days(date);
    if (text.size() == 10) return at;
    const auto hour = number(11, 2);
    const auto minute = number(14, 2);
    const auto second = number(17, 2);
    if (text[10] != 'T' && text[10] != 't') return std::nullopt;
    if (!hour || !minute || !second) return std::nullopt;
    at += std::chrono::hours(*hour) + std::chrono::minutes(*minute) + std::chrono::seconds(*second);
    std::size_t rest = 19;
    if (rest < text.size() && text[rest] == '.') {
        std::size_t digits = 0;
        int millis = 0;
        ++rest;
        while (rest < text.size() && text[rest] >= '0' && text[rest] <= '9') {
            // Only the first three digits count and later ones are skipped over, so ".123456"
            // gives 123 milliseconds.
            if (digits < 3) millis = millis * 10 + (text[rest] - '0');
            ++digits;
            ++rest;
        }
        // Pads short fractions up to milliseconds: ".5" reads 5 and is scaled to 500.
        for (; digits < 3; ++digits) millis *= 10;
        at += std::chrono::milliseconds(millis);
    }
    // A time without a zone names no definite instant, so it is refused.
    if (rest >= text.size()) return std::nullopt;
    if (text[rest] == 'Z' || text[rest] == 'z') return rest + 1 == text.size() ? std::optional(at) : std::nullopt;
    if (text[rest] != '+' && text[rest] != '-') return std::nullopt;
    const auto off_hour = number(rest + 1, 2);
    const auto off_minute = number(rest + 4, 2);
    if (!off_hour || !off_minute || rest + 6 != text.size()) return std::nullopt;
    const auto offset = std::chrono::hours(*off_hour) + std::chrono::minutes(*off_minute);
    // A positive offset means local time is ahead of UTC, so it is subtracted: 10:00:00+02:00
    // becomes 08:00:00Z.
    return text[rest] == '+' ? at - offset : at + offset;
}

}  // namespace detail

using namespace detail;

// Writes the HTTP date form with fixed English names, independent of the locale. The epoch gives
// "Thu, 01 Jan 1970 00:00:00 GMT".
std::string fake_google_http_date(std::chrono::system_clock::time_point at) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(seconds - day);
    // c_encoding counts from Sunday as 0, which is why the day table starts there. Months count
    // from 1, hence the subtraction.
    return fake_printf("%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[std::chrono::weekday(day).c_encoding()],
                       static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                       static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                       static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
}

std::chrono::system_clock::time_point FakeGoogleData::now() const {
    return clock ? clock->now() : contracts::system_clock().now();
}

// The order of the steps decides which limit wins. With a fallback of 100 and a maximum of 500,
// asking for 0 gives 100 and asking for 1000 gives 500. A page cap of 2 then lowers either to 2,
// while an overrun replaces the result outright and may exceed what was asked for. The final
// minimum of 1 keeps a page from having size zero.
std::size_t FakeGoogleData::page_size(std::size_t asked, std::size_t fallback, std::size_t most) const {
    std::size_t size = asked == 0 ? fallback : std::min(asked, most);
    if (page_cap != 0) size = std::min(size, page_cap);
    if (page_overrun != 0) size = page_overrun;
    return std::max<std::size_t>(size, 1);
}

namespace {

// Pairs of label id and display name, seeded into the mailbox by the constructor, which also
// decides from the id whether a label starts hidden.
const std::vector<std::pair<std::string, std::string>> kFakeGmailSystemLabels = {
    {"INBOX", "INBOX"},
    {"SENT", "SENT"},
    {"DRAFT", "DRAFT"},
    {"TRASH", "TRASH"},
    {"SPAM", "SPAM"},
    {"STARRED", "STARRED"},
    {"UNREAD", "UNREAD"},
    {"IMPORTANT", "IMPORTANT"},
    {"CHAT", "CHAT"},
    {"CATEGORY_PERSONAL", "CATEGORY_PERSONAL"},
    {"CATEGORY_SOCIAL", "CATEGORY_SOCIAL"},
    {"CATEGORY_PROMOTIONS", "CATEGORY_PROMOTIONS"},
    {"CATEGORY_UPDATES", "CATEGORY_UPDATES"},
    {"CATEGORY_FORUMS", "CATEGORY_FORUMS"},
};

// messages.delete and messages.batchDelete: the two requests only the full-mail scope allows.
bool gfake_permanent_deletion(std::string_view method, std::string_view path) {
    constexpr std::string_view kMessages = "/gmail/v1/users/me/messages/";
    if (!path.starts_with(kMessages)) return false;
    const auto rest = path.substr(kMessages.size());
    if (method == "POST") return rest == "batchDelete";
    // A further slash means the path goes on below the message, so only a DELETE on the message
    // itself counts: "messages/abc" matches and "messages/abc/x" does not.
    return method == "DELETE" && !rest.empty() && rest.find('/') == std::string_view::npos;
}

TestReply gfake_unauthenticated() {
    auto reply = fake_google_error(401, "UNAUTHENTICATED", "authError",
                                   "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                                   "login cookie or other valid authentication credential.");
    // The legacy item names the header at fault.
    reply.headers.emplace_back("WWW-Authenticate",
                               "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
    return reply;
}

// A 429 has its own status word, message and error domain. Other codes are reported as usage
// limits, with the message chosen by whether the reason is the per-user one. Retry-After is sent
// only if the test supplied a value.
TestReply gfake_throttled(const FakeGoogleThrottle& throttle) {
    TestReply reply;
    if (throttle.status == 429) {
        reply = fake_google_error(429, "RESOURCE_EXHAUSTED", throttle.reason, "Too many concurrent requests for user",
                                  "global");
    } else {
        const bool per_user = throttle.reason == "userRateLimitExceeded";
        reply = fake_google_error(throttle.status, "PERMISSION_DENIED", throttle.reason,
                                  per_user ? "User Rate Limit Exceeded" : "Rate Limit Exceeded", "usageLimits");
    }
    if (throttle.retry_after) reply.headers.emplace_back("Retry-After", *throttle.retry_after);
    return reply;
}

// Used once a request has already succeeded, so the change stays in the state while the client
// sees a failure. That lets a test check how a client deals with a write whose outcome it cannot
// know.
TestReply gfake_after_write(FakeGoogleAfterWrite fault) {
    switch (fault) {
        case FakeGoogleAfterWrite::InternalError:
            return fake_google_error(500, "INTERNAL", "backendError", "Internal error encountered.");
        case FakeGoogleAfterWrite::Unavailable:
            return fake_google_error(503, "UNAVAILABLE", "backendError", "The service is currently unavailable.");
        // Leaves the switch for the raw reply below, whose header promises 4096 bytes while a
        // single one follows.
        case FakeGoogleAfterWrite::DroppedConnection:
            break;
    }
    TestReply lost;
    // Cut within the body: an answer cut within its status line on a kept connection is sent again by libcurl as
    // a stale connection's, which would hide the fault from the client.
    lost.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: 4096\r\n\r\n{";
    return lost;
}

}  // namespace

FakeGoogleApi::FakeGoogleApi(std::string email)
    : certificates_(testing::make_test_certificates()), state_(std::make_unique<State>()) {
    // This second copy of the address lets email() hand out a reference without taking the lock.
    state_->email = email;
    {
        // Tokens and labels are in place before the server exists, so even the first request finds
        // a complete mailbox. The lock is released before the server starts, because its handler
        // takes the same mutex.
        contracts::MutexLock lock(state_->mutex);
        state_->data.email = std::move(email);
        state_->data.tokens.insert(std::string(kFakeGoogleToken));
        for (const auto& [id, name] : kFakeGmailSystemLabels) {
            // Category labels and CHAT start hidden in both the label and message lists; the other
            // system labels are shown.
            const bool hidden = id.starts_with("CATEGORY_") || id == "CHAT";
            state_->data.labels.push_back(FakeGoogleData::Label{id, name, "system", hidden ? "hide" : "show",
                                                                hidden ? "labelHide" : "labelShow", std::nullopt});
        }
    }
    server_ =
        std::make_unique<testing::HttpsTestServer>(certificates_, [this](const TestRequest& r) { return handle(r); });
    contracts::MutexLock lock(state_->mutex);
    // The origin is known only once the server has been created, so it is filled in last, under
    // the lock because requests can already arrive.
    state_->data.origin = server_->origin();
}

FakeGoogleApi::~FakeGoogleApi() {
    // The handler uses this object and its state, so the server has to go first, while both still
    // exist.
    server_.reset();
}

std::string FakeGoogleApi::origin() const {
    return server_->origin();
}

const std::string& FakeGoogleApi::email() const {
    return state_->email;
}

// Only the address is kept, so the clock must outlive its use here. Until one is set, the system
// clock is used.
void FakeGoogleApi::set_clock(const contracts::Clock& clock) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.clock = &clock;
}

void FakeGoogleApi::accept_token(const std::string& token) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.tokens.insert(token);
    // Granted again with every scope: a narrower grant given to it before no longer holds.
    state_->data.token_scopes.erase(token);
}

// Records the token with just the scopes listed, replacing any earlier grant. A token without such
// a record counts as having every scope, whereas one accepted with an empty string has a record
// with none.
void FakeGoogleApi::accept_token(const std::string& token, const std::string& scope) {
    std::set<std::string> scopes;
    for (std::size_t start = 0; start < scope.size();) {
        const auto end = std::min(scope.find(' ', start), scope.size());
        // Repeated spaces give no empty scope: "a  b" yields "a" and "b".
        if (end > start) scopes.insert(scope.substr(start, end - start));
        start = end + 1;
    }
    contracts::MutexLock lock(state_->mutex);
    state_->data.tokens.insert(token);
    state_->data.token_scopes[token] = std::move(scopes);
}

void FakeGoogleApi::revoke_token(const std::string& token) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.tokens.erase(token);
    state_->data.token_scopes.erase(token);
}

// Replaces any throttle still running instead of adding to it, so a count of zero ends throttling.
// fail_after_write and refuse_next differ in that they queue their entries.
void FakeGoogleApi::throttle_next(int count, FakeGoogleThrottle throttle) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.throttle_count = count;
    state_->data.throttle = std::move(throttle);
}

// Queues a fault that is used up by the first successful request with this method and a path
// containing the given part. The request takes effect before its answer is replaced.
void FakeGoogleApi::fail_after_write(const std::string& method, const std::string& path_part,
                                     FakeGoogleAfterWrite fault) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.after_writes.push_back(FakeGoogleData::AfterWrite{method, path_part, fault});
}

void FakeGoogleApi::answer_reads_with(const std::string& id) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.read_answer = id;
}

// Queues a refusal for one matching request. Unlike fail_after_write, it answers before the
// request reaches an API, so nothing is changed.
void FakeGoogleApi::refuse_next(const std::string& method, const std::string& path_part, FakeGoogleRefusal refusal) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.refusals.push_back(FakeGoogleData::Refusal{method, path_part, std::move(refusal)});
}

void FakeGoogleApi::set_page_cap(std::size_t entries) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.page_cap = entries;
}

void FakeGoogleApi::overrun_pages(std::size_t entries) {
    contracts::MutexLock lock(state_->mutex);
    state_->data.page_overrun = entries;
}

void FakeGoogleApi::expire_sync_tokens() {
    contracts::MutexLock lock(state_->mutex);
    state_->data.sync_tokens_valid_from = state_->data.next_serial() + 1;
}

// Returns a copy, so a test can go through it while the server keeps logging.
std::vector<FakeGoogleRequest> FakeGoogleApi::requests() const {
    contracts::MutexLock lock(state_->mutex);
    return state_->data.log;
}

std::size_t FakeGoogleApi::count_requests(const std::string& method, const std::string& path_part) const {
    contracts::MutexLock lock(state_->mutex);
    return static_cast<std::size_t>(std::ranges::count_if(state_->data.log, [&](const FakeGoogleRequest& r) {
        // The query is cut off first, so the path part cannot match text inside a parameter. The
        // method must match exactly, the part anywhere in the path.
        const std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
        return r.method == method && path.find(path_part) != std::string_view::npos;
    }));
}

void FakeGoogleApi::clear_requests() {
    contracts::MutexLock lock(state_->mutex);
    state_->data.log.clear();
}

// The order of checks matters: log, token, scope, throttle, refusal, API, then the fault after a
// write. An early return leaves later queues untouched, so a request with a bad token uses up no
// throttle or refusal. The lock is held throughout, so requests are handled one at a time.
TestReply FakeGoogleApi::handle(const TestRequest& request) {
    contracts::MutexLock lock(state_->mutex);
    FakeGoogleData& state = state_->data;
    const contracts::Clock& clock = state.clock ? *state.clock : contracts::system_clock();
    // Logged before any check, so refused requests count too. Times come from the test's clock and
    // also from the real steady clock, which keeps measuring real intervals when the test's clock
    // is under its control.
    state.log.push_back(FakeGoogleRequest{request.method, request.target, request.body, request.headers,
                                          request.connection, clock.steady_now(), clock.now(),
                                          std::chrono::steady_clock::now()});

    const auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ") ||
        !state.tokens.contains(std::string(authorization->substr(7)))) {
        return gfake_unauthenticated();
    }
    const std::string path = request.path();
    // Only permanent deletion is checked against scopes, and only for tokens that were given an
    // explicit list.
    if (const auto scopes = state.token_scopes.find(authorization->substr(7));
        scopes != state.token_scopes.end() && !scopes->second.contains("https://mail.google.com/") &&
        gfake_permanent_deletion(request.method, path)) {
        return fake_google_error(403, "PERMISSION_DENIED", "insufficientPermissions",
                                 "Request had insufficient authentication scopes.", "global");
    }
    // Requests outside the path prefix pass through and do not lower the count.
    if (state.throttle_count > 0 && path.starts_with(state.throttle.path_prefix)) {
        --state.throttle_count;
        return gfake_throttled(state.throttle);
    }
    if (const auto refused = std::ranges::find_if(state.refusals, [&](const FakeGoogleData::Refusal& r) {
            return r.method == request.method && path.find(r.path_part) != std::string::npos;
        });
        refused != state.refusals.end()) {
        // Copied out because erasing the entry invalidates the iterator. Erasing it makes the
        // refusal apply once, and among several matches the earliest queued goes first.
        const FakeGoogleRefusal refusal = refused->refusal;
        state.refusals.erase(refused);
        return fake_google_error(refusal.code, refusal.status, refusal.reason, refusal.message, "global");
    }

    TestReply reply;
    if (path.starts_with("/gmail/v1/users/")) {
        // Both Gmail prefixes end before the user id, so the segments have the same layout for
        // plain and upload requests, and the last argument tells them apart.
        reply = state.gmail(request, fake_path_segments(path, "/gmail/v1/users/"), false);
    } else if (path.starts_with("/upload/gmail/v1/users/")) {
        reply = state.gmail(request, fake_path_segments(path, "/upload/gmail/v1/users/"), true);
    } else if (path.starts_with("/calendar/v3/")) {
        reply = state.calendar(request, fake_path_segments(path, "/calendar/v3/"));
    } else if (path.starts_with("/tasks/v1/")) {
        reply = state.tasks_api(request, fake_path_segments(path, "/tasks/v1/"));
    } else if (path.starts_with("/v1/")) {
        reply = state.people_api(request, fake_path_segments(path, "/v1/"));
    } else {
        reply = fake_not_found();
    }

    // A request that failed by itself leaves the queued fault waiting for a later one that
    // succeeds.
    if (reply.status >= 200 && reply.status < 300) {
        const auto fault = std::ranges::find_if(state.after_writes, [&](const FakeGoogleData::AfterWrite& w) {
            return w.method == request.method && path.find(w.path_part) != std::string::npos;
        });
        if (fault != state.after_writes.end()) {
            const auto kind = fault->fault;
            state.after_writes.erase(fault);
            return gfake_after_write(kind);
        }
    }
    return reply;
}

}  // namespace quillpost::gmail::fakes
