/*
 * Gives calendar tests their common parts: JSON values and events, date windows, and a provider
 * that has already passed its connection check against the fake server. The provider trusts that
 * server's own certificate authority and waits a millisecond between retries. The helpers are
 * inline because this is a header.
 */
#pragma once
// A JMAP provider signed in to the fake server with its calendars, for the calendar facet's tests.

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_jmap_calendars.hpp"
#include "fakes/fake_jmap_server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap::calendar_fixture {

using contracts::JsonValue;

// A default stop_token has no stop source behind it, so a call given this one can never be
// cancelled.
inline const std::stop_token kNoCancel;
inline constexpr std::string_view kOwn = "A13824";
inline constexpr std::string_view kShared = "A97813";

// Malformed text records a failure and yields a default value, so the calling test runs on instead
// of dereferencing an empty result.
inline JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

inline std::string error_text(const contracts::ProviderError& error) {
    return contracts::provider_error_message(error);
}

// An RFC 8984 Event in calendar `calendar` starting at the UTC wall time `start`.
inline JsonValue event_json(const std::string& uid, const std::string& start, const std::string& calendar = "cal1",
                            const std::string& title = "Meeting") {
    // calendarIds is a set written as an object: an id mapped to true means the event is in that
    // calendar.
    JsonValue::Object event{{"@type", JsonValue("Event")},
                            {"uid", JsonValue(uid)},
                            {"title", JsonValue(title)},
                            {"start", JsonValue(start)},
                            {"timeZone", JsonValue("Etc/UTC")},
                            {"duration", JsonValue("PT1H")},
                            {"calendarIds", JsonValue(JsonValue::Object{{calendar, JsonValue(true)}})}};
    return JsonValue(std::move(event));
}

// Both times must be valid RFC 3339 text, since the parsed values are dereferenced directly.
inline contracts::DateRange window(std::string_view from, std::string_view to) {
    return contracts::DateRange{*contracts::parse_rfc3339(from), *contracts::parse_rfc3339(to)};
}

// A provider of local account `local` signed in as alice.
inline std::shared_ptr<JmapProvider> signed_in_provider(testing::FakeJmapServer& server, contracts::LocalId local) {
    JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {server.ca_pem()};
    options.http.retry_delays = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    auto provider = make_jmap_provider(local, options);
    auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server.session_url()}});
    // The check runs on the same provider that is returned, so the session it sets up serves the
    // test's later calls. The error text is evaluated only when the expectation fails, so error()
    // is not read on success.
    auto checked = provider->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel);
    EXPECT_TRUE(checked) << error_text(checked.error());
    return provider;
}

}  // namespace quillpost::jmap::calendar_fixture
