/*
 * Checks the parts of a CalDAV sync that need no server: request bodies, tag normalisation, the
 * stored checkpoint and the plan. A plan compares a listing of URLs and tags with the previous
 * checkpoint and yields what to fetch, what was removed, what was skipped and the tags to store.
 * Those tags, written as text and read back, are the starting point of the next sync. Errors are
 * compared by their text, so changing a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "checkpoint.hpp"
#include "error_text.hpp"
#include "etags.hpp"
#include "requests.hpp"
#include "sync_plan.hpp"

namespace quillpost::dav {
namespace sync_state_test {

using testing::error_text;
using testing::outcome;

TEST(CalDavRequests, FixedBodiesAreByteExact) {
    EXPECT_EQ(kCalDavPropfindBody.size(), 302u);
    EXPECT_EQ(kCalDavEtagReportBody.size(), 220u);
    // The three parts add up to the whole body: 42 bytes before the namespace, 29 for the
    // namespace and 149 after it make 220.
    auto placeholder = kCalDavEtagReportBody.find(kCalDavNamespace);
    EXPECT_EQ(placeholder, 42u);
    EXPECT_EQ(kCalDavEtagReportBody.size() - placeholder - kCalDavNamespace.size(), 149u);
    EXPECT_EQ(kCalDavPropfindBody.find(' ', 12), 26u);  // single spaces between the two declarations
}

// Two questions are asked of each tag. A bare token such as abc-1_2 gains quotes for comparing
// reports but does not count as strong, while a weak W/ tag fails both. Spaces, inner quotes and
// non-ASCII bytes are refused even inside quotes.
TEST(CalDavEtags, StrongAndBareForms) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> report;
        bool strong;
    };
    const Case cases[] = {
        {"\"abc\"", "\"abc\"", true},       {"\"\"", "\"\"", true},
        {"\"a!#~\"", "\"a!#~\"", true},     {"abc-1_2", "\"abc-1_2\"", false},
        {"W/\"abc\"", std::nullopt, false}, {"\"a b\"", std::nullopt, false},
        {"\"a\"b\"", std::nullopt, false},  {"\"\xc3\xa9\"", std::nullopt, false},
        {"", std::nullopt, false},          {"a.b", std::nullopt, false},
        {"\"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto report = normalize_report_etag(c.text);
        EXPECT_EQ(report.has_value(), c.report.has_value()) << c.text;
        // Reads the values only when both exist; a mismatch in presence has already been reported
        // above.
        if (report && c.report) {
            EXPECT_EQ(*report, *c.report) << c.text;
        }
        EXPECT_EQ(caldav_strong_etag(c.text).has_value(), c.strong) << c.text;
    }
    // The length limit lies between these two: 128 characters pass, 129 do not.
    EXPECT_TRUE(normalize_report_etag(std::string(128, 'a')));
    EXPECT_FALSE(normalize_report_etag(std::string(129, 'a')));
}

// Writing gives one canonical form with URLs in sorted order, though b.ics is listed first here.
// Reading is looser: it also takes a two-element array, surrounding whitespace, members in another
// order and unknown members. A repeated or missing member, a tag that is not a string, and
// trailing text are refused.
TEST(CalDavCheckpoint, TextFormsReadAndWrite) {
    Checkpoint checkpoint{"https://h/cal/", {{"https://h/cal/b.ics", "\"2\""}, {"https://h/cal/a.ics", "\"1\""}}};
    auto text = write_checkpoint(checkpoint);
    EXPECT_EQ(text,
              R"({"calendar":"https://h/cal/","etags":{"https://h/cal/a.ics":"\"1\"","https://h/cal/b.ics":"\"2\""}})");
    EXPECT_EQ(read_checkpoint(text), checkpoint);
    EXPECT_EQ(read_checkpoint(" \n[\"https://h/cal/\",{\"https://h/cal/a.ics\":\"\\\"1\\\"\",\"https://h/cal/b.ics\":"
                              "\"\\\"2\\\"\"}]\t"),
              checkpoint);
    EXPECT_EQ(read_checkpoint(R"({"etags":{},"extra":[1,{}],"calendar":"c"})"), (Checkpoint{"c", {}}));
    for (std::string_view bad :
         {R"({"calendar":"c"})", R"({"calendar":"c","calendar":"d","etags":{}})", R"({"calendar":"c","etags":{"a":1}})",
          R"({"calendar":"c","etags":{}} x)", R"(["c"])", "", "not json"}) {
        EXPECT_FALSE(read_checkpoint(bad)) << bad;
    }
}

// One entry of a server listing. With nullopt the getetag property is absent altogether, which the
// plan reports differently from a tag it cannot use.
DavResponse listed(std::string url, std::optional<std::string> etag) {
    DavResponse response{std::move(url), {}};
    if (etag) response.prop.children.push_back({"DAV:", "getetag", *etag, {}, {}});
    return response;
}

constexpr std::string_view kCal = "https://h/cal/";

TEST(CalDavSyncPlan, FirstSyncFetchesEverythingAndOrdersTheCheckpoint) {
    auto plan = plan_event_sync(std::string(kCal), std::nullopt,
                                {listed("https://h/cal/c.ics", "\"3\""), listed("https://h/cal/a.ics", "t1"),
                                 listed("https://h/cal/b.ics", "\"2\"")});
    ASSERT_TRUE(plan) << error_text(plan.error());
    ASSERT_EQ(plan->fetch.size(), 3u);
    // Fetches keep the order of the listing (c, a, b); only the stored tags are sorted.
    EXPECT_EQ(plan->fetch[0].url, "https://h/cal/c.ics");
    EXPECT_EQ(plan->fetch[1].etag, "\"t1\"");
    // With no earlier checkpoint nothing counts as changed, so each fetched event is new.
    EXPECT_FALSE(plan->fetch[1].changed);
    EXPECT_TRUE(plan->removed.empty());
    EXPECT_EQ(
        write_checkpoint({std::string(kCal), plan->etags}),
        R"({"calendar":"https://h/cal/","etags":{"https://h/cal/a.ics":"\"t1\"","https://h/cal/b.ics":"\"2\"","https://h/cal/c.ics":"\"3\""}})");
}

TEST(CalDavSyncPlan, LaterSyncFetchesOnlyChangesAndListsRemovals) {
    Checkpoint previous{
        std::string(kCal),
        {{"https://h/cal/a.ics", "\"1\""}, {"https://h/cal/b.ics", "\"2\""}, {"https://h/cal/gone.ics", "\"9\""}}};
    // Against the checkpoint, a.ics has the same tag and is left alone, b.ics went from 2 to 2b
    // and is fetched as changed, new.ics is fetched as new, and gone.ics is no longer listed.
    auto plan = plan_event_sync(std::string(kCal), previous,
                                {listed("https://h/cal/a.ics", "\"1\""), listed("https://h/cal/b.ics", "\"2b\""),
                                 listed("https://h/cal/new.ics", "\"5\"")});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->fetch.size(), 2u);
    EXPECT_EQ(plan->fetch[0].url, "https://h/cal/b.ics");
    EXPECT_TRUE(plan->fetch[0].changed);
    EXPECT_FALSE(plan->fetch[1].changed);
    EXPECT_EQ(plan->removed, std::vector<std::string>{"https://h/cal/gone.ics"});

    // Feeding the resulting tags back with the same listing must give an empty plan, or every sync
    // would repeat work.
    auto unchanged = plan_event_sync(std::string(kCal), Checkpoint{std::string(kCal), plan->etags},
                                     {listed("https://h/cal/a.ics", "\"1\""), listed("https://h/cal/b.ics", "\"2b\""),
                                      listed("https://h/cal/new.ics", "\"5\"")});
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(unchanged->fetch.empty());
    EXPECT_TRUE(unchanged->removed.empty());
    EXPECT_EQ(unchanged->etags, plan->etags);
}

TEST(CalDavSyncPlan, AnUntrackableTagIsSkippedAndKeepsTheLastKnownState) {
    Checkpoint previous{std::string(kCal), {{"https://h/cal/a.ics", "\"1\""}}};
    auto plan = plan_event_sync(std::string(kCal), previous,
                                {listed("https://h/cal/a.ics", "W/\"2\""), listed("https://h/cal/b.ics", std::nullopt),
                                 listed("https://h/cal/c.ics", "\"3\"")});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->skipped.size(), 2u);
    EXPECT_EQ(plan->skipped[0].remote_id, "https://h/cal/a.ics");
    EXPECT_EQ(error_text(plan->skipped[0].error), "CalDAV resource lacks a usable ETag");
    EXPECT_EQ(error_text(plan->skipped[1].error), "CalDAV resource lacks ETag");
    EXPECT_TRUE(plan->removed.empty());  // a is still on the server
    // The old tag stays, so a later usable tag is compared with "1" and a.ics is not mistaken for
    // new. b.ics was never known, so nothing is stored for it.
    EXPECT_EQ(plan->etags.at("https://h/cal/a.ics"), "\"1\"");
    EXPECT_FALSE(plan->etags.contains("https://h/cal/b.ics"));
    ASSERT_EQ(plan->fetch.size(), 1u);
}

TEST(CalDavSyncPlan, RefusesAnswersThatBreakTheCollection) {
    const std::string cal(kCal);
    // The collection listed beside its resources is passed over.
    auto with_itself = plan_event_sync(cal, std::nullopt, {listed(cal, "\"1\""), listed(cal + "a", "\"2\"")});
    ASSERT_TRUE(with_itself);
    EXPECT_EQ(with_itself->fetch.size(), 1u);
    EXPECT_FALSE(with_itself->etags.contains(cal));
    EXPECT_EQ(outcome(plan_event_sync(cal, std::nullopt, {listed("https://h/other/a.ics", "\"1\"")})),
              "CalDAV resource is outside its collection");
    // A repeated URL is refused even when both tags agree.
    EXPECT_EQ(outcome(plan_event_sync(cal, std::nullopt, {listed(cal + "a", "\"1\""), listed(cal + "a", "\"1\"")})),
              "Duplicate or excessive CalDAV resources");
    std::vector<DavResponse> many;
    // Each URL is distinct, so only the count can matter: 10000 resources are accepted and one
    // more is refused.
    for (int i = 0; i < 10000; ++i) many.push_back(listed(cal + std::to_string(i), "\"1\""));
    EXPECT_EQ(outcome(plan_event_sync(cal, std::nullopt, many)), "ok");
    many.push_back(listed(cal + "last", "\"1\""));
    EXPECT_EQ(outcome(plan_event_sync(cal, std::nullopt, many)), "Duplicate or excessive CalDAV resources");
}

TEST(CalDavSyncPlan, CheckpointsThatCannotContinueAreConflicts) {
    const std::string cal(kCal);
    // No checkpoint means a first sync and is fine; an empty string is a checkpoint that cannot be
    // read, hence the conflict below.
    EXPECT_EQ(outcome(read_sync_checkpoint(std::nullopt, cal)), "ok");
    auto good = write_checkpoint({cal, {{cal + "a", "\"1\""}}});
    EXPECT_EQ(outcome(read_sync_checkpoint(good, cal)), "ok");
    // The text is valid but names another calendar, and its tags say nothing about this one.
    EXPECT_EQ(outcome(read_sync_checkpoint(good, "https://h/other/")), "Conflict");
    EXPECT_EQ(outcome(read_sync_checkpoint(std::string(""), cal)), "Conflict");
    EXPECT_EQ(outcome(read_sync_checkpoint(std::string("{"), cal)), "Conflict");
    // Trailing whitespace is legal in a checkpoint, so the padding is refused for its size alone.
    EXPECT_EQ(outcome(read_sync_checkpoint(good + std::string(kMaxCheckpointBytes, ' '), cal)), "Conflict");
    Checkpoint big{cal, {}};
    // The inclusive bound makes 10001 entries, one more than a plan accepts.
    for (int i = 0; i <= 10000; ++i) big.etags.emplace(cal + std::to_string(i), "\"1\"");
    EXPECT_EQ(outcome(read_sync_checkpoint(write_checkpoint(big), cal)), "Conflict");
}

}  // namespace sync_state_test
}  // namespace quillpost::dav
