// The shapes of Google's answers that the provider's tests rely on, checked through the HTTP client the provider
// uses: paging, history expiry, the error body, throttling, the request log's clock, Bcc stripping, answers lost
// after a write, If-Match, events.import, time zones and the contact source of an update.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "fakes/fake_google_api.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::gmail::fakes {
namespace {

using contracts::JsonValue;
using contracts::http::HttpClient;
using contracts::http::HttpRequest;
using contracts::http::HttpResponse;

std::string gfake_mail(std::string_view subject, std::string_view date = "Fri, 18 Dec 2026 09:00:00 +0000",
                       std::string_view extra_headers = "") {
    const std::string s(subject);
    return "From: Grace Hopper <grace@example.org>\r\nTo: ada.lovelace@gmail.com\r\nSubject: " + s +
           "\r\nDate: " + std::string(date) + "\r\nMessage-ID: <" + s + "@example.org>\r\n" +
           std::string(extra_headers) + "Content-Type: text/plain; charset=utf-8\r\n\r\nAbout " + s + ".\r\n";
}

// Swaps the two characters in which the URL alphabet differs from the standard one. Padding, if
// the encoder writes it, stays in place.
std::string gfake_base64url(std::string_view bytes) {
    std::string out = contracts::text::encode_base64(bytes);
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
    return out;
}

// Undoes the alphabet swap on its own copy of the text. Data that does not decode turns into a
// visible marker, so a comparison fails with that marker in its message.
std::string gfake_from_base64url(std::string text) {
    std::ranges::replace(text, '-', '+');
    std::ranges::replace(text, '_', '/');
    return contracts::text::decode_base64(text).value_or("<undecodable>");
}

// GoogleTest builds a new fixture for each test, so each starts with its own server, mailbox and
// request log. Requests go over the real HTTP client, which is set up to trust the fake server's
// certificate authority and to bypass any proxy for 127.0.0.1.
class FakeGoogleApiTest : public ::testing::Test {
  protected:
    FakeGoogleApiTest()
        : client_(contracts::http::HttpClientOptions{.extra_ca_pem = fake_.ca_pem(), .no_proxy = "127.0.0.1"}) {}

    // Makes one round trip and returns the answer whatever its status. Passing nullopt as the
    // token sends no Authorization header at all. A transport failure marks the test as failed and
    // gives back a default response, so tests that expect a lost connection have to use client_
    // directly.
    HttpResponse call(std::string method, const std::string& target, std::string body = {},
                      std::vector<contracts::http::Header> headers = {},
                      std::optional<std::string> token = std::string(kFakeGoogleToken)) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = fake_.origin() + target;
        request.body = std::move(body);
        request.headers = std::move(headers);
        // This has to run before Authorization is added, since the header list would not be empty
        // afterwards. It also means that a caller who passes any header with a body must name the
        // Content-Type too.
        if (!request.body.empty() && request.headers.empty())
            request.headers.emplace_back("Content-Type", "application/json");
        if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
        auto response = client_.perform(request);
        EXPECT_TRUE(response.has_value()) << target << ": " << (response ? "" : response.error().detail);
        return response.value_or(HttpResponse{});
    }

    // A body that is not JSON fails the test and shows the body. Callers then get a default value,
    // so looking up nested members of it is not guarded.
    static JsonValue json(const HttpResponse& response) {
        auto parsed = contracts::json::parse_json_value(response.body);
        EXPECT_TRUE(parsed.has_value()) << response.body;
        return parsed.value_or(JsonValue());
    }

    // Returns "<absent>" both for a missing member and for one that is not a string, which keeps
    // the two apart from an empty string. Several tests compare against this marker to show that a
    // field is there or is gone.
    static std::string text(const JsonValue& value, std::string_view key) {
        const auto* member = value.find(key);
        return member && member->if_string() ? *member->if_string() : std::string("<absent>");
    }

    // A missing list gives an empty result, as Google leaves the member out when nothing matches.
    // An entry without an id still takes its place, as "<absent>", so the count stays right.
    static std::vector<std::string> ids(const JsonValue& list, std::string_view key) {
        std::vector<std::string> out;
        const auto* items = list.find(key);
        if (!items || !items->if_array()) return out;
        for (const auto& item : *items->if_array()) out.push_back(text(item, "id"));
        return out;
    }

    // Must stay declared ahead of client_, because members are initialized in this order and the
    // client's options read the server's certificate. On the way down the client is destroyed
    // first, while the server still exists.
    FakeGoogleApi fake_;
    HttpClient client_;
};

TEST_F(FakeGoogleApiTest, MessageListPagesNewestFirstAndLeavesSpamAndTrashOutUnlessAsked) {
    std::vector<std::string> added;
    // Each message is dated a day after the one before it, so newest first is the reverse of the
    // order in which they were added.
    for (int day = 1; day <= 5; ++day) {
        added.push_back(
            fake_.add_message({.raw = gfake_mail("m" + std::to_string(day),
                                                 "Tue, 0" + std::to_string(day) + " Dec 2026 10:00:00 +0000")}));
    }
    // This sixth message should appear neither in the paged listing nor in its size estimate of 5.
    const auto spam = fake_.add_message({.raw = gfake_mail("spam"), .label_ids = {"SPAM"}});

    std::vector<std::string> seen;
    std::string token;
    int pages = 0;
    // Five messages at two a page arrive as 2, 2 and 1, and the last page carries no
    // nextPageToken. The limit of ten pages ends the loop if tokens keep coming, and the page
    // count below then fails.
    do {
        auto page = json(
            call("GET", "/gmail/v1/users/me/messages?maxResults=2" + (token.empty() ? "" : "&pageToken=" + token)));
        ++pages;
        // The estimate covers all matches on every page, not the entries of the page at hand.
        EXPECT_EQ(page.find("resultSizeEstimate")->if_number()->as_double(), 5);
        for (auto& id : ids(page, "messages")) seen.push_back(id);
        token = page.find("nextPageToken") ? text(page, "nextPageToken") : std::string();
    } while (!token.empty() && pages < 10);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{added[4], added[3], added[2], added[1], added[0]}));

    auto with_spam = json(call("GET", "/gmail/v1/users/me/messages?includeSpamTrash=true"));
    EXPECT_EQ(ids(with_spam, "messages").size(), 6u);
    // Naming the SPAM label is enough to see its messages, without includeSpamTrash.
    auto only_spam = json(call("GET", "/gmail/v1/users/me/messages?labelIds=SPAM"));
    EXPECT_EQ(ids(only_spam, "messages"), std::vector<std::string>{spam});

    // An empty listing has no "messages" member at all; a forged page token is refused.
    auto none = json(call("GET", "/gmail/v1/users/me/messages?q=rfc822msgid:nobody@example.org"));
    EXPECT_EQ(none.find("messages"), nullptr);
    EXPECT_EQ(call("GET", "/gmail/v1/users/me/messages?pageToken=bogus").status, 400);
}

TEST_F(FakeGoogleApiTest, MessageFormatsCarryTheShapesGmailGives) {
    const auto id = fake_.add_message({.raw = gfake_mail("formats"), .label_ids = {"INBOX", "UNREAD"}});

    // Of the message's headers just the two requested come back. The second is asked for in lower
    // case and still matches Message-ID, as header names ignore case.
    auto metadata = json(call("GET", "/gmail/v1/users/me/messages/" + id +
                                         "?format=metadata&metadataHeaders=Subject&metadataHeaders=message-id"));
    EXPECT_EQ(text(metadata, "internalDate"), "1797584400000");  // the Date field's instant, as a string
    const auto* headers = metadata.find("payload")->find("headers")->if_array();
    ASSERT_EQ(headers->size(), 2u);
    EXPECT_EQ(text((*headers)[0], "name"), "Subject");
    EXPECT_EQ(text((*headers)[1], "value"), "<formats@example.org>");
    // The id is sent as a string, like internalDate above, so a client must not read it as a JSON
    // number.
    EXPECT_EQ(metadata.find("historyId")->if_string() != nullptr, true);

    // The raw format returns the message byte for byte as it was added, and leaves out the parsed
    // payload.
    auto raw = json(call("GET", "/gmail/v1/users/me/messages/" + id + "?format=raw"));
    EXPECT_EQ(gfake_from_base64url(text(raw, "raw")), gfake_mail("formats"));
    EXPECT_EQ(raw.find("payload"), nullptr);

    // Without a format parameter the answer is the full form. The body keeps its final CR LF,
    // while the snippet is trimmed.
    auto full = json(call("GET", "/gmail/v1/users/me/messages/" + id));
    EXPECT_EQ(gfake_from_base64url(text(*full.find("payload")->find("body"), "data")), "About formats.\r\n");
    EXPECT_EQ(text(full, "snippet"), "About formats.");

    // A multipart message: text inline, the attachment by id, both decoded from their transfer encodings.
    const std::string multipart =
        "From: grace@example.org\r\nTo: ada.lovelace@gmail.com\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\npreamble\r\n--outer\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Caf=C3=A9 at noon=\r\n, then the report.\r\n--outer\r\n"
        "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
        "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--outer--\r\n";
    const auto report = fake_.add_message({.raw = multipart});
    // The preamble before the first boundary is not a part, so two parts remain. In the first,
    // =C3=A9 decodes to é and the = at the line end joins the two lines. The line break ahead of a
    // boundary belongs to the boundary, which is why the decoded text ends at the full stop.
    auto with_parts = json(call("GET", "/gmail/v1/users/me/messages/" + report + "?format=full"));
    const auto& payload = *with_parts.find("payload");
    EXPECT_EQ(text(payload, "mimeType"), "multipart/mixed");
    const auto& parts = *payload.find("parts")->if_array();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(text(parts[0], "partId"), "0");
    EXPECT_EQ(gfake_from_base64url(text(*parts[0].find("body"), "data")), "Café at noon, then the report.");
    EXPECT_EQ(text(parts[1], "filename"), "report.pdf");
    // The attachment's part carries an id in place of its data. The bytes need a second request,
    // and they come back decoded from base64 and wrapped again in the URL alphabet.
    const auto attachment_id = text(*parts[1].find("body"), "attachmentId");
    auto attachment = json(call("GET", "/gmail/v1/users/me/messages/" + report + "/attachments/" + attachment_id));
    EXPECT_EQ(gfake_from_base64url(text(attachment, "data")), "%PDF-1.4\n");
    EXPECT_EQ(text(with_parts, "snippet"), "Café at noon, then the report.");

    EXPECT_EQ(call("GET", "/gmail/v1/users/me/messages/" + id + "?format=bogus").status, 400);
    // A well-formed id that is not in the mailbox gives 404, whereas text that cannot be an id
    // gives 400. A client can thus tell a deleted message from a bad request.
    EXPECT_EQ(call("GET", "/gmail/v1/users/me/messages/0000000000000001").status, 404);
    EXPECT_EQ(call("GET", "/gmail/v1/users/me/messages/not-an-id").status, 400);
}

TEST_F(FakeGoogleApiTest, HistoryReportsEachKindOfChangeAndAnExpiredStartIsNotFound) {
    // Read before any change is made, so that all the changes below fall after it.
    const auto start = fake_.history_id();
    const auto kept = fake_.add_message({.raw = gfake_mail("kept")});
    const auto gone = fake_.add_message({.raw = gfake_mail("gone")});
    const auto work = fake_.add_label("Work");
    // One request adds one label and removes another, to show that both kinds of change are
    // reported from it.
    auto modify = call("POST", "/gmail/v1/users/me/messages/" + kept + "/modify",
                       R"({"addLabelIds":[")" + work + R"("],"removeLabelIds":["UNREAD"]})");
    EXPECT_EQ(modify.status, 200);
    EXPECT_EQ(call("DELETE", "/gmail/v1/users/me/messages/" + gone).status, 204);

    auto history = json(call("GET", "/gmail/v1/users/me/history?startHistoryId=" + std::to_string(start)));
    // The answer names the mailbox's current id, which is where the next poll would start.
    EXPECT_EQ(text(history, "historyId"), std::to_string(fake_.history_id()));
    std::vector<std::string> kinds;
    // Records are taken in the order given, and the kinds inside a record in the order of the
    // inner list. A record that holds both label changes therefore gives labelsAdded before
    // labelsRemoved. Creating the label itself adds no entry to the kinds.
    for (const auto& record : *history.find("history")->if_array()) {
        for (const char* kind : {"messagesAdded", "messagesDeleted", "labelsAdded", "labelsRemoved"}) {
            if (record.find(kind)) kinds.emplace_back(kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"messagesAdded", "messagesAdded", "labelsAdded", "labelsRemoved",
                                               "messagesDeleted"}));

    // The filter is spelled messageDeleted, in the singular, while the member inside a record is
    // messagesDeleted.
    auto only_deleted = json(call(
        "GET", "/gmail/v1/users/me/history?startHistoryId=" + std::to_string(start) + "&historyTypes=messageDeleted"));
    EXPECT_EQ(only_deleted.find("history")->if_array()->size(), 1u);

    // A start at the current id has nothing to report; one from before the kept stretch is unknown.
    const auto now = fake_.history_id();
    // The current id is saved just before the old stretch is dropped, so the two requests that
    // follow sit on either side of the cut: one still known, one too old.
    fake_.expire_history();
    auto empty = json(call("GET", "/gmail/v1/users/me/history?startHistoryId=" + std::to_string(now)));
    EXPECT_EQ(empty.find("history"), nullptr);
    auto expired = call("GET", "/gmail/v1/users/me/history?startHistoryId=" + std::to_string(start));
    // For a Gmail client this 404 means that the saved id is of no more use and the mailbox has to
    // be synchronized from scratch.
    EXPECT_EQ(expired.status, 404);
    auto error = json(expired);
    EXPECT_EQ(text(*error.find("error"), "status"), "NOT_FOUND");
    EXPECT_EQ(text((*error.find("error")->find("errors")->if_array())[0], "reason"), "notFound");
}

TEST_F(FakeGoogleApiTest, RefusalsCarryGoogleErrorBodies) {
    // One refusal with the request that causes it. An unset token means that no Authorization
    // header is sent, an unset throttle leaves the server answering as usual, and an unset
    // retry_after demands that the header be missing.
    struct Case {
        std::string name;
        std::optional<std::string> token;
        std::optional<FakeGoogleThrottle> throttle;
        int status;
        std::string rpc_status;
        std::string domain;
        std::string reason;
        std::optional<std::string> retry_after;
    };
    // Midnight UTC on a fixed day, in the HTTP date format. The same string is given to the
    // throttle and expected back, so Retry-After has to pass through unchanged both as seconds and
    // as a date.
    const std::string date = fake_google_http_date(std::chrono::sys_days(
        std::chrono::year_month_day(std::chrono::year(2026), std::chrono::December, std::chrono::day(18))));
    EXPECT_EQ(date, "Fri, 18 Dec 2026 00:00:00 GMT");
    // Throttling comes under two statuses. With 429 the error domain is "global", with 403 it is
    // "usageLimits", and since a 403 can also mean a lack of permission, the reason is what tells
    // a client whether waiting will help.
    const std::vector<Case> cases = {
        {"no token", std::nullopt, std::nullopt, 401, "UNAUTHENTICATED", "global", "authError", std::nullopt},
        {"unknown token", "ya29.other", std::nullopt, 401, "UNAUTHENTICATED", "global", "authError", std::nullopt},
        {"429 with seconds", std::string(kFakeGoogleToken), FakeGoogleThrottle{429, "rateLimitExceeded", "7", {}}, 429,
         "RESOURCE_EXHAUSTED", "global", "rateLimitExceeded", "7"},
        {"429 with a date", std::string(kFakeGoogleToken), FakeGoogleThrottle{429, "rateLimitExceeded", date, {}}, 429,
         "RESOURCE_EXHAUSTED", "global", "rateLimitExceeded", date},
        {"403 per user", std::string(kFakeGoogleToken),
         FakeGoogleThrottle{403, "userRateLimitExceeded", std::nullopt, {}}, 403, "PERMISSION_DENIED", "usageLimits",
         "userRateLimitExceeded", std::nullopt},
        {"403 per project", std::string(kFakeGoogleToken),
         FakeGoogleThrottle{403, "rateLimitExceeded", std::nullopt, {}}, 403, "PERMISSION_DENIED", "usageLimits",
         "rateLimitExceeded", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Armed for a single request directly before it is sent. Any other call in between would
        // use up the throttle and leave the checked request to succeed.
        if (c.throttle) fake_.throttle_next(1, *c.throttle);
        auto response = call("GET", "/gmail/v1/users/me/profile", {}, {}, c.token);
        EXPECT_EQ(response.status, c.status);
        const auto body = json(response);
        const auto* error = body.find("error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->find("code")->if_number()->as_double(), c.status);
        EXPECT_EQ(text(*error, "status"), c.rpc_status);
        // The message must be present, but its wording is left open.
        EXPECT_NE(text(*error, "message"), "<absent>");
        const auto& item = (*error->find("errors")->if_array())[0];
        EXPECT_EQ(text(item, "domain"), c.domain);
        EXPECT_EQ(text(item, "reason"), c.reason);
        // Absence and value are folded into one optional, so a Retry-After header that should not
        // be there fails the same check as a wrong one.
        EXPECT_EQ(
            response.header("retry-after") ? std::optional<std::string>(*response.header("retry-after")) : std::nullopt,
            c.retry_after);
        // The refusal was for that request only.
        EXPECT_EQ(call("GET", "/gmail/v1/users/me/profile").status, 200);
    }
}

TEST_F(FakeGoogleApiTest, DeletingForGoodNeedsTheFullMailScope) {
    const std::string standard = "https://www.googleapis.com/auth/gmail.modify https://www.googleapis.com/auth/calendar";
    // The two tokens differ in the full mail scope alone, so a difference in the answers can come
    // from nothing else.
    fake_.accept_token("ya29.standard", standard);
    fake_.accept_token("ya29.full", standard + " https://mail.google.com/");
    const auto first = fake_.add_message({gfake_mail("first")});
    const auto second = fake_.add_message({gfake_mail("second")});
    const std::string batch = R"({"ids":[")" + second + R"("]})";
    // Runs the single delete and the batch delete through the same steps, each on a message of its
    // own. The explicit std::string values give both tuples one type, which a braced list in a
    // range-based for needs.
    for (const auto& [method, target, body, id] :
         {std::tuple{"DELETE", "/gmail/v1/users/me/messages/" + first, std::string(), first},
          std::tuple{"POST", std::string("/gmail/v1/users/me/messages/batchDelete"), batch, second}}) {
        SCOPED_TRACE(target);
        auto refused = call(method, target, body, {}, "ya29.standard");
        EXPECT_EQ(refused.status, 403);
        const auto answer = json(refused);
        const auto& item = (*answer.find("error")->find("errors")->if_array())[0];
        EXPECT_EQ(text(item, "reason"), "insufficientPermissions");
        // Moving to the Trash is what the standard scopes allow.
        EXPECT_EQ(call("POST", "/gmail/v1/users/me/messages/" + id + "/trash", {}, {}, "ya29.standard").status, 200);
        // The message is in the Trash by now and can still be deleted for good. The request is the
        // one refused above, repeated under the wider token.
        EXPECT_EQ(call(method, target, body, {}, "ya29.full").status, 204);
    }
    // Both ways of deleting have removed their message, so trashing alone would not be enough to
    // pass.
    EXPECT_TRUE(fake_.message_ids().empty());
}

TEST_F(FakeGoogleApiTest, RequestLogStampsArrivalsOnTheClockTheTestHandsIn) {
    // Time moves here just when the test advances it, so the gap between two log entries is exact
    // and needs no tolerance.
    contracts::ManualClock clock;
    fake_.set_clock(clock);
    call("GET", "/gmail/v1/users/me/labels");
    clock.advance(std::chrono::milliseconds(250));
    call("POST", "/gmail/v1/users/me/labels", R"({"name":"Receipts"})");
    // This is a copy, so the label requests made further down do not add to it.
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 2u);
    // The difference is compared, not the absolute stamps, so the clock's starting time does not
    // matter.
    EXPECT_EQ(log[1].at - log[0].at, std::chrono::milliseconds(250));
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].target, "/gmail/v1/users/me/labels");
    EXPECT_EQ(log[1].body, R"({"name":"Receipts"})");
    // Counts by method and by a piece of the target: "/labels" matches the longer path, and the
    // earlier GET on the same path is not counted.
    EXPECT_EQ(fake_.count_requests("POST", "/labels"), 1u);

    // Label names are unique whatever their case, and a system label's name is taken too.
    EXPECT_EQ(call("POST", "/gmail/v1/users/me/labels", R"({"name":"receipts"})").status, 409);
    EXPECT_EQ(call("POST", "/gmail/v1/users/me/labels", R"({"name":"Inbox"})").status, 409);
    // INBOX is a system label, and deleting it is refused as a bad request, not reported as
    // missing.
    EXPECT_EQ(call("DELETE", "/gmail/v1/users/me/labels/INBOX").status, 400);
}

TEST_F(FakeGoogleApiTest, SentMessagesLoseTheirBccFieldButReachBccRecipients) {
    // The Bcc field is folded over two lines, and its second line has to go with the first. The
    // body begins with "Bcc:" as well, which shows that removal stops at the blank line after the
    // headers.
    const std::string raw =
        "From: ada.lovelace@gmail.com\r\nTo: Grace <grace@example.org>\r\nCc: alan@example.org\r\n"
        "Bcc: Secret Keeper <keeper@example.net>,\r\n hidden@example.net\r\nSubject: Plans\r\n"
        "Message-ID: <plans@example.org>\r\n\r\nBcc: this line is body text and stays.\r\n";
    const std::string delivered =
        "From: ada.lovelace@gmail.com\r\nTo: Grace <grace@example.org>\r\nCc: alan@example.org\r\n"
        "Subject: Plans\r\nMessage-ID: <plans@example.org>\r\n\r\nBcc: this line is body text and stays.\r\n";
    const std::string boundary = "upload_boundary_1";
    // The same message wrapped for one of the ways in which Gmail accepts an upload.
    struct Form {
        std::string name;
        std::string target;
        std::string body;
        std::string content_type;
    };
    // The JSON form carries the message as base64url text, the media form as the plain request
    // body. The multipart form puts an empty JSON object first and the message second, between
    // boundaries that must agree with the one in its Content-Type.
    const std::vector<Form> forms = {
        {"json", "/gmail/v1/users/me/messages/send", R"({"raw":")" + gfake_base64url(raw) + R"("})",
         "application/json"},
        {"media", "/upload/gmail/v1/users/me/messages/send?uploadType=media", raw, "message/rfc822"},
        {"multipart", "/upload/gmail/v1/users/me/messages/send?uploadType=multipart",
         "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{}\r\n--" + boundary +
             "\r\nContent-Type: message/rfc822\r\n\r\n" + raw + "\r\n--" + boundary + "--\r\n",
         "multipart/related; boundary=" + boundary},
    };
    // The index doubles as the number of deliveries made so far, since these add up over the loop.
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].name);
        auto sent = call("POST", forms[i].target, forms[i].body, {{"Content-Type", forms[i].content_type}});
        ASSERT_EQ(sent.status, 200) << sent.body;
        const auto id = text(json(sent), "id");
        const auto stored = fake_.message(id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->raw, delivered);
        EXPECT_EQ(stored->label_ids, std::vector<std::string>{"SENT"});
        ASSERT_EQ(fake_.deliveries().size(), i + 1);
        // The newest delivery belongs to the form just sent. Its recipients are bare addresses in
        // the order To, Cc, Bcc, so display names are stripped and both hidden recipients are
        // reached although the delivered text does not name them.
        const auto delivery = fake_.deliveries().back();
        EXPECT_EQ(delivery.delivered_raw, delivered);
        EXPECT_EQ(delivery.recipients, (std::vector<std::string>{"grace@example.org", "alan@example.org",
                                                                 "keeper@example.net", "hidden@example.net"}));
    }
    // The copies are found by their Message-ID, as a client checking for an earlier attempt searches.
    auto found = json(call("GET", "/gmail/v1/users/me/messages?q=rfc822msgid:%3Cplans@example.org%3E"));
    // All three sends are stored although they share a Message-ID, so sending does not weed out
    // repeats. The %3C and %3E in the query are the angle brackets around the id.
    EXPECT_EQ(ids(found, "messages").size(), 3u);

    // A message with none of To, Cc and Bcc has nobody to go to and is refused.
    const std::string nobody = "From: ada.lovelace@gmail.com\r\nSubject: Nobody\r\n\r\nHi\r\n";
    EXPECT_EQ(call("POST", "/upload/gmail/v1/users/me/messages/send?uploadType=media", nobody,
                   {{"Content-Type", "message/rfc822"}})
                  .status,
              400);
    // The message is the valid one from above. What is refused is its label text/plain, where a
    // media upload has to be message/rfc822.
    EXPECT_EQ(
        call("POST", "/upload/gmail/v1/users/me/messages/send?uploadType=media", raw, {{"Content-Type", "text/plain"}})
            .status,
        400);
}

TEST_F(FakeGoogleApiTest, AFailureAfterTheWriteKeepsTheWrite) {
    // A status of 0 stands for no answer at all, because the connection is dropped before a
    // response arrives.
    const std::vector<std::pair<FakeGoogleAfterWrite, int>> faults = {
        {FakeGoogleAfterWrite::InternalError, 500},
        {FakeGoogleAfterWrite::Unavailable, 503},
        {FakeGoogleAfterWrite::DroppedConnection, 0},
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(static_cast<int>(faults[i].first));
        const std::string raw = gfake_mail("import" + std::to_string(i));
        // Set anew on each round, just before the request it should hit. The fragment matches the
        // import path although the real target also has the upload prefix and a query.
        fake_.fail_after_write("POST", "/messages/import", faults[i].first);
        // Built by hand because call() would fail the test on a dropped connection, which is the
        // expected outcome in one of the cases. The same request object is then sent again as the
        // retry.
        HttpRequest request;
        request.method = "POST";
        request.url = fake_.origin() + "/upload/gmail/v1/users/me/messages/import?uploadType=media";
        request.body = raw;
        request.headers = {{"Content-Type", "message/rfc822"},
                           {"Authorization", "Bearer " + std::string(kFakeGoogleToken)}};
        auto answer = client_.perform(request);
        if (faults[i].second == 0) {
            EXPECT_FALSE(answer.has_value());
        } else {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->status, faults[i].second);
            EXPECT_EQ(text(*json(*answer).find("error"), "status"),
                      faults[i].second == 500 ? "INTERNAL" : "UNAVAILABLE");
        }
        // The message is stored although the client was told of a failure or heard nothing. This
        // is why a client has to look for the Message-ID before it tries again. The lookup takes
        // the id without its angle brackets.
        EXPECT_EQ(fake_.messages_with_message_id("import" + std::to_string(i) + "@example.org").size(), 1u);
        // The fault was for one request only: a retry lands (and duplicates, as Gmail's import does).
        auto again = client_.perform(request);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->status, 200);
        EXPECT_EQ(fake_.messages_with_message_id("import" + std::to_string(i) + "@example.org").size(), 2u);
    }
}

TEST_F(FakeGoogleApiTest, DraftsAreSavedReplacedAndSentOnce) {
    // The two versions differ in their body text alone, v1 against v2, so the body tells which of
    // them was sent. Both carry a Bcc, to be stripped at sending.
    const std::string first = "To: grace@example.org\r\nBcc: keeper@example.net\r\nSubject: Draft\r\n\r\nv1\r\n";
    const std::string second = "To: grace@example.org\r\nBcc: keeper@example.net\r\nSubject: Draft\r\n\r\nv2\r\n";
    auto created =
        json(call("POST", "/gmail/v1/users/me/drafts", R"({"message":{"raw":")" + gfake_base64url(first) + R"("}})"));
    const auto draft = text(created, "id");
    const auto first_message = text(*created.find("message"), "id");
    EXPECT_EQ(fake_.message(first_message)->label_ids, std::vector<std::string>{"DRAFT"});

    auto updated = json(call("PUT", "/gmail/v1/users/me/drafts/" + draft,
                             R"({"id":")" + draft + R"(","message":{"raw":")" + gfake_base64url(second) + R"("}})"));
    EXPECT_EQ(text(updated, "id"), draft);
    // Replacing a draft keeps the draft's id but gives it a new message, and the old message is
    // gone. A client can hold on to the draft id, not to the message id it saw at first.
    EXPECT_FALSE(fake_.message(first_message).has_value());
    auto listed = json(call("GET", "/gmail/v1/users/me/drafts"));
    EXPECT_EQ(ids(listed, "drafts"), std::vector<std::string>{draft});

    auto sent = call("POST", "/gmail/v1/users/me/drafts/send", R"({"id":")" + draft + R"("})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    // The lookup uses the id from the send answer, not an id remembered from the draft.
    const auto stored = fake_.message(text(json(sent), "id"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->label_ids, std::vector<std::string>{"SENT"});
    // Searches the whole message, headers and body, which works because neither body contains
    // "Bcc:".
    EXPECT_EQ(stored->raw.find("Bcc:"), std::string::npos);
    EXPECT_NE(stored->raw.find("v2"), std::string::npos);
    EXPECT_TRUE(fake_.draft_ids().empty());
    ASSERT_EQ(fake_.deliveries().size(), 1u);
    EXPECT_EQ(fake_.deliveries()[0].recipients, (std::vector<std::string>{"grace@example.org", "keeper@example.net"}));
    // Sending uses up the draft, so a second send with the same id finds nothing and cannot
    // deliver the mail twice.
    EXPECT_EQ(call("POST", "/gmail/v1/users/me/drafts/send", R"({"id":")" + draft + R"("})").status, 404);
}

TEST_F(FakeGoogleApiTest, EventWritesNeedTheCurrentEtagAndAnInstanceChangeBecomesAnException) {
    fake_.add_calendar("ada.lovelace@gmail.com", "Ada", true, "Europe/London");
    auto inserted = call("POST", "/calendar/v3/calendars/primary/events", R"({
        "summary": "Standup",
        "start": {"dateTime": "2026-12-14T09:00:00Z", "timeZone": "Europe/London"},
        "end": {"dateTime": "2026-12-14T09:15:00Z", "timeZone": "Europe/London"},
        "recurrence": ["RRULE:FREQ=DAILY;COUNT=5"],
        "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 5}]}})");
    ASSERT_EQ(inserted.status, 200) << inserted.body;
    const auto series = json(inserted);
    const auto id = text(series, "id");
    // Held on to as the tag that goes out of date: it is right for the first PATCH, and the later
    // PUT and DELETE send it again to be refused.
    const auto etag = text(series, "etag");
    const std::string event_path = "/calendar/v3/calendars/primary/events/" + id;

    auto patched = call("PATCH", event_path, R"({"summary":"Daily standup"})",
                        {{"Content-Type", "application/json"}, {"If-Match", etag}});
    ASSERT_EQ(patched.status, 200);
    EXPECT_NE(text(json(patched), "etag"), etag);
    // The PATCH named just the summary, so the reminder override from the insert has to survive
    // it.
    EXPECT_EQ(json(patched).find("reminders")->find("overrides")->if_array()->size(), 1u);
    // The tag is now one change behind. The 412 keeps this older copy from overwriting the new
    // summary, and the DELETE below is held back in the same way.
    auto stale = call("PUT", event_path, inserted.body, {{"Content-Type", "application/json"}, {"If-Match", etag}});
    EXPECT_EQ(stale.status, 412);
    EXPECT_EQ(text(*json(stale).find("error"), "status"), "FAILED_PRECONDITION");
    EXPECT_EQ(call("DELETE", event_path, {}, {{"If-Match", etag}}).status, 412);

    // Cancelling the third occurrence stores an exception that still lists without showDeleted.
    EXPECT_EQ(call("DELETE", event_path + "_20261216T090000Z").status, 204);
    auto listed = json(call("GET", "/calendar/v3/calendars/primary/events?singleEvents=false"));
    const auto& items = *listed.find("items")->if_array();
    // With singleEvents=false the series stays one item, so the list holds the series and its one
    // exception, not five occurrences.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(text(items[1], "status"), "cancelled");
    EXPECT_EQ(text(items[1], "recurringEventId"), id);
    EXPECT_EQ(text(*items[1].find("originalStartTime"), "dateTime"), "2026-12-16T09:00:00Z");
    // The exception shares the iCalUID of its series. What sets it apart is its recurringEventId
    // together with the original start.
    EXPECT_EQ(text(items[1], "iCalUID"), text(series, "iCalUID"));
    // A sync token answers the changes since; once expired, a full sync is asked for.
    const auto sync_token = text(listed, "nextSyncToken");
    const std::string sync_path = "/calendar/v3/calendars/primary/events?syncToken=" + sync_token;
    // Sent without If-Match, so it applies whatever the current tag is.
    EXPECT_EQ(call("PATCH", event_path, R"({"location":"Room 1"})").status, 200);
    auto changes = json(call("GET", sync_path));
    // The cancellation happened before the listing that gave the token and is therefore not
    // reported again. The changed location brings back the series alone.
    EXPECT_EQ(ids(changes, "items"), std::vector<std::string>{id});
    fake_.expire_sync_tokens();
    auto gone = call("GET", sync_path);
    // Calendar answers 410 for an outdated sync token, where Gmail's history answers 404 for an
    // outdated start.
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(text((*json(gone).find("error")->find("errors")->if_array())[0], "reason"), "fullSyncRequired");

    // A recurring event's times need their zone; overrides and useDefault exclude each other.
    EXPECT_EQ(call("POST", "/calendar/v3/calendars/primary/events",
                   R"({"start":{"dateTime":"2026-12-14T09:00:00Z"},"end":{"dateTime":"2026-12-14T10:00:00Z"},
                       "recurrence":["RRULE:FREQ=WEEKLY"]})")
                  .status,
              400);
    EXPECT_EQ(call("POST", "/calendar/v3/calendars/primary/events",
                   R"({"start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"},
                       "reminders":{"useDefault":true,"overrides":[{"method":"popup","minutes":5}]}})")
                  .status,
              400);
    // Only zones of the time-zone database are taken.
    auto martian = call("POST", "/calendar/v3/calendars/primary/events",
                        R"({"start":{"dateTime":"2026-12-14T09:00:00Z","timeZone":"Mars/Olympus_Mons"},
                            "end":{"dateTime":"2026-12-14T10:00:00Z","timeZone":"Mars/Olympus_Mons"}})");
    EXPECT_EQ(martian.status, 400);
    // The message says which of the two times has the bad zone. Both have it here, and the start
    // is the one reported.
    EXPECT_NE(martian.body.find("Invalid time zone definition for start time."), std::string::npos);

    // An import keeps its iCalUID and organizer; it needs the one, and refuses a UID the calendar already holds.
    const std::string import_path = "/calendar/v3/calendars/primary/events/import";
    // A fragment without braces, so each import below can put its own members before it. The times
    // name no zone, which is accepted because these events do not recur.
    const std::string times =
        R"("start":{"dateTime":"2026-12-15T09:00:00Z"},"end":{"dateTime":"2026-12-15T10:00:00Z"})";
    EXPECT_EQ(call("POST", import_path, "{" + times + "}").status, 400);
    auto imported = call("POST", import_path,
                         R"({"iCalUID":"party@example.org","organizer":{"email":"host@example.org"},)" + times + "}");
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(text(json(imported), "iCalUID"), "party@example.org");
    EXPECT_EQ(text(*json(imported).find("organizer"), "email"), "host@example.org");
    // Leaves out the organizer that the first import had. The UID alone is enough for the
    // conflict.
    auto again = call("POST", import_path, R"({"iCalUID":"party@example.org",)" + times + "}");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(text(*json(again).find("error"), "status"), "ALREADY_EXISTS");
    // The path is recognized as the import method, which takes no GET, and is not read as an event
    // whose id is "import".
    EXPECT_EQ(call("GET", import_path).status, 405);
}

TEST_F(FakeGoogleApiTest, ContactUpdatesNeedTheCurrentEtagAndTaskDuesKeepOnlyTheirDate) {
    const auto created = call("POST", "/v1/people:createContact?personFields=names,emailAddresses,metadata",
                              R"({"names":[{"givenName":"Grace","familyName":"Hopper"}],
                                  "emailAddresses":[{"value":"grace@example.org","type":"work"},
                                                    {"value":"grace@navy.example"}]})");
    ASSERT_EQ(created.status, 200) << created.body;
    const auto person = json(created);
    const auto name = text(person, "resourceName");
    // The display name was not sent. It is put together from the given name and the family name.
    EXPECT_EQ(text((*person.find("names")->if_array())[0], "displayName"), "Grace Hopper");
    // The mask names emailAddresses alone, so the updates below can touch no other field. The
    // resource name goes into the path as Google returned it.
    const std::string update = "/v1/" + name + ":updateContact?updatePersonFields=emailAddresses";
    // The contact source is named with the etag it was read under, as Google asks.
    const std::string metadata = contracts::json::write_json(*person.find("metadata"));
    // The person's own etag is not enough: without the metadata that names the contact source the
    // update is refused as invalid.
    auto unnamed = call("PATCH", update,
                        R"({"etag":")" + text(person, "etag") + R"(","emailAddresses":[{"value":"g@example.org"}]})");
    EXPECT_EQ(unnamed.status, 400);
    EXPECT_EQ(text(*json(unnamed).find("error"), "status"), "INVALID_ARGUMENT");
    auto updated = call("PATCH", update,
                        R"({"etag":")" + text(person, "etag") + R"(","metadata":)" + metadata +
                            R"(,"emailAddresses":[{"value":"g@example.org"}]})");
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(json(updated).find("names")->if_array()->size(), 1u);  // fields outside the mask stay
    // The metadata still holds the source's etag from before the update. Contacts report such a
    // stale tag with status 400, unlike the 412 of calendar events and tasks, so a client has to
    // read the error's status text to recognize it.
    auto stale = call("PATCH", update, R"({"metadata":)" + metadata + R"(,"emailAddresses":[]})");
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(text(*json(stale).find("error"), "status"), "FAILED_PRECONDITION");
    auto connections = json(call("GET", "/v1/people/me/connections?personFields=emailAddresses&requestSyncToken=true"));
    ASSERT_EQ(connections.find("connections")->if_array()->size(), 1u);
    // Only the fields in the request's mask are returned, so the names are missing here although
    // the contact still has them.
    EXPECT_EQ(connections.find("connections")->if_array()->front().find("names"), nullptr);
    // The mask is required, and a listing without it is refused instead of returning everything.
    EXPECT_EQ(call("GET", "/v1/people/me/connections").status, 400);

    const auto list = fake_.add_task_list("Errands");
    auto task = call("POST", "/tasks/v1/lists/" + list + "/tasks",
                     R"({"title":"Post the letter","due":"2026-12-18T17:30:00+02:00","status":"completed"})");
    ASSERT_EQ(task.status, 200) << task.body;
    // The time of day and the offset are lost: 17:30+02:00 on 18 December comes back as midnight
    // UTC of that date. A client cannot store a due time here.
    EXPECT_EQ(text(json(task), "due"), "2026-12-18T00:00:00.000Z");
    // The request set the status but gave no completion time, so the server filled one in.
    EXPECT_NE(text(json(task), "completed"), "<absent>");
    const std::string task_path = "/tasks/v1/lists/" + list + "/tasks/" + text(json(task), "id");
    auto reopened = call("PATCH", task_path, R"({"status":"needsAction"})",
                         {{"Content-Type", "application/json"}, {"If-Match", text(json(task), "etag")}});
    ASSERT_EQ(reopened.status, 200) << reopened.body;
    // Reopening a task takes its completion time away again.
    EXPECT_EQ(text(json(reopened), "completed"), "<absent>");
    // A change under a tag the task no longer has is refused.
    const std::vector<contracts::http::Header> stale_tag{{"Content-Type", "application/json"},
                                                         {"If-Match", text(json(task), "etag")}};
    EXPECT_EQ(call("PATCH", task_path, R"({"title":"x"})", stale_tag).status, 412);
    EXPECT_EQ(call("DELETE", task_path, {}, {{"If-Match", text(json(task), "etag")}}).status, 412);
    // The reopened task is listed although completed ones are hidden, which also shows that the
    // refused DELETE left it in place.
    auto hidden_done = json(call("GET", "/tasks/v1/lists/" + list + "/tasks?showCompleted=false"));
    EXPECT_EQ(hidden_done.find("items")->if_array()->size(), 1u);
}

}  // namespace
}  // namespace quillpost::gmail::fakes
