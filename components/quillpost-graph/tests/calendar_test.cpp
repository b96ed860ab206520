#include <gtest/gtest.h>

#include <string>

#include "cursors.hpp"
#include "fakes/fake_graph.hpp"
#include "fakes/fake_state_store.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::graph {
namespace {

using contracts::DateRange;
using contracts::DateTime;
using contracts::JsonValue;
using contracts::ProviderError;
using contracts::RemoteRef;
using fakes::FakeEvent;
using fakes::FakeGraph;

const contracts::LocalId kAccount{11};
const ProviderError kReadOnly = contracts::unsupported("Read-only Microsoft migration source");
const ProviderError kConflict = ProviderError::Conflict{};

DateTime at(std::int32_t year, unsigned month, unsigned day) {
    return *DateTime::from_civil(contracts::CivilDateTime{year, static_cast<std::uint8_t>(month),
                                                           static_cast<std::uint8_t>(day), 0, 0, 0, 0});
}

std::vector<std::string> ids(const contracts::ResourceDelta& delta) {
    std::vector<std::string> out;
    for (const auto& e : delta.created) out.push_back(e.remote.remote_id);
    return out;
}

class GraphCalendarTest : public ::testing::Test {
  protected:
    GraphCalendarTest() : fake_("87d349ed-44d7-43e1-9a83-5f2406dee5bd", "AdeleV@contoso.onmicrosoft.com") {
        fake_.accept_token("token-1");
        main_ = fake_.add_calendar("Calendar", true);
        team_ = fake_.add_calendar("Team");
    }
    std::shared_ptr<GraphProvider> provider(bool full_access = true) {
        GraphProviderOptions options;
        options.base_url = fake_.base_url();
        options.extra_trust_anchors_pem = {fake_.ca_pem()};
        auto made = GraphProvider::make(
            GraphSignIn{kAccount, "87d349ed-44d7-43e1-9a83-5f2406dee5bd", tokens_, full_access, store_}, options);
        EXPECT_TRUE(made);
        return *made;
    }
    RemoteRef ref(const std::string& id) const { return RemoteRef{kAccount, id, std::nullopt}; }

    FakeGraph fake_;
    std::shared_ptr<fakes::FakeTokenSource> tokens_ = std::make_shared<fakes::FakeTokenSource>();
    std::shared_ptr<fakes::FakeStateStore> store_ = std::make_shared<fakes::FakeStateStore>();
    std::string main_, team_;
    std::stop_source stop_;
    std::stop_token cancel_ = stop_.get_token();
};

TEST_F(GraphCalendarTest, CalendarsAreListedAndTheDefaultIsRecorded) {
    auto p = provider();
    ASSERT_NE(p->calendar(), nullptr);
    EXPECT_EQ(p->default_calendar(), std::nullopt);
    auto calendars = p->list_calendars(cancel_);
    ASSERT_TRUE(calendars) << contracts::provider_error_message(calendars.error());
    ASSERT_EQ(calendars->size(), 2U);
    EXPECT_EQ((*calendars)[0].remote, ref(main_));
    EXPECT_TRUE((*calendars)[0].is_default && (*calendars)[0].can_write);
    EXPECT_EQ((*calendars)[0].colour, "#0865b9");
    EXPECT_EQ((*calendars)[1].colour, "#e3008c");
    EXPECT_EQ((*calendars)[1].owner, std::optional<std::string>("AdeleV@contoso.onmicrosoft.com"));
    EXPECT_EQ(p->default_calendar(), main_);

    auto ro = provider(false);
    EXPECT_EQ(ro->calendar(), nullptr);
    EXPECT_EQ(ro->list_calendars(cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->free_busy({}, DateRange{at(2026, 1, 1), at(2026, 2, 1)}, cancel_).error(),
              contracts::unsupported("Microsoft free/busy"));
}

TEST_F(GraphCalendarTest, OtherCalendarsAreListedWholeInSlicesWithRemovalsFromTheCheckpoint) {
    fake_.set_page_cap(2);
    // A window of 4000 days: slices of 1825, 1825 and 350 days; one event across the first border.
    const DateRange window{at(2020, 1, 1), at(2030, 12, 14)};
    const auto border = fake_.add_event(team_, FakeEvent{.subject = "Across", .start = "2024-12-30T23:00:00",
                                                         .end = "2024-12-31T01:00:00"});
    const auto early = fake_.add_event(team_, FakeEvent{.subject = "Early", .start = "2020-01-02T09:00:00",
                                                        .end = "2020-01-02T10:00:00"});
    std::vector<std::string> many;
    for (int i = 0; i < 5; ++i) {
        many.push_back(fake_.add_event(team_, FakeEvent{.subject = "Weekly " + std::to_string(i),
                                                        .start = "2029-05-0" + std::to_string(i + 1) + "T09:00:00",
                                                        .end = "2029-05-0" + std::to_string(i + 1) + "T10:00:00"}));
    }
    fake_.add_event(main_, FakeEvent{.subject = "Other calendar"});
    auto p = provider();
    auto first = p->sync_events(ref(team_), std::nullopt, window, cancel_);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    EXPECT_EQ(first->created.size(), 7U);
    EXPECT_TRUE(first->removed.empty());
    auto cursor = read_calendar_cursor(first->checkpoint);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->ids, ids(*first));
    EXPECT_EQ(cursor->from, "2020-01-01T00:00:00+00:00");
    // One fresh request per slice (further pages follow Graph's own links, in key form).
    EXPECT_EQ(fake_.requests_with_path_prefix("/me/calendars/" + team_ + "/calendarView"), 3U);

    fake_.delete_event(early);
    auto second = p->sync_events(ref(team_), first->checkpoint, window, cancel_);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->removed, std::vector<std::string>{early});
    EXPECT_EQ(second->created.size(), 6U);

    EXPECT_EQ(p->sync_events(ref(team_), first->checkpoint, DateRange{at(2020, 1, 1), at(2030, 1, 1)}, cancel_).error(),
              kConflict);
    EXPECT_EQ(p->sync_events(ref(team_), std::nullopt, DateRange{at(2020, 1, 1), at(2020, 1, 1)}, cancel_).error(),
              contracts::protocol_error("Invalid Microsoft Graph response or continuation"));
    (void)border;
}

TEST_F(GraphCalendarTest, DefaultCalendarFollowsTheDeltaOnceKnown) {
    fake_.set_page_cap(2);
    const DateRange window{at(2026, 1, 1), at(2026, 4, 1)};
    const auto a = fake_.add_event(main_, FakeEvent{.subject = "Standup"});
    const auto b = fake_.add_event(main_, FakeEvent{.subject = "Review", .start = "2026-03-03T09:00:00",
                                                    .end = "2026-03-03T10:00:00"});
    const auto c = fake_.add_event(main_, FakeEvent{.subject = "Planning", .start = "2026-03-04T09:00:00",
                                                    .end = "2026-03-04T10:00:00"});
    fake_.add_event(main_, FakeEvent{.subject = "Outside", .start = "2027-01-01T09:00:00", .end = "2027-01-01T10:00:00"});
    store_->set("calendar-uid:" + b, JsonValue("app-uid-review"));
    auto p = provider();
    // Before a calendar listing the default calendar is not known: listed whole.
    auto listed = p->sync_events(ref(main_), std::nullopt, window, cancel_);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(p->list_calendars(cancel_));
    // That listing's checkpoint cannot continue a delta: the engine starts the delta afresh.
    EXPECT_EQ(p->sync_events(ref(main_), listed->checkpoint, window, cancel_).error(), kConflict);

    auto first = p->sync_events(ref(main_), std::nullopt, window, cancel_);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    EXPECT_EQ(ids(*first), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(first->created[1].uid, "app-uid-review");
    ASSERT_TRUE(read_delta_cursor(first->checkpoint));

    fake_.update_event(a, "Standup (moved)");
    fake_.delete_event(c);
    auto second = p->sync_events(ref(main_), first->checkpoint, window, cancel_);
    ASSERT_TRUE(second) << contracts::provider_error_message(second.error());
    EXPECT_EQ(ids(*second), std::vector<std::string>{a});
    EXPECT_NE(second->created[0].body.find("SUMMARY:Standup (moved)"), std::string::npos);
    EXPECT_EQ(second->removed, std::vector<std::string>{c});

    auto nothing = p->sync_events(ref(main_), second->checkpoint, window, cancel_);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->created.empty() && nothing->removed.empty());
    EXPECT_EQ(p->sync_events(ref(main_), second->checkpoint, DateRange{at(2026, 1, 1), at(2026, 3, 1)}, cancel_).error(),
              kConflict);
}

TEST_F(GraphCalendarTest, SingleEventsReadAsIcalendarAndSeriesPartsAreNotExported) {
    const auto single = fake_.add_event(team_, FakeEvent{.subject = "One", .app_uid = "app-uid-1"});
    const auto master = fake_.add_event(team_, FakeEvent{.subject = "Series", .type = "seriesMaster"});
    const auto occurrence = fake_.add_event(team_, FakeEvent{.subject = "Series", .type = "occurrence"});
    const auto with_file = fake_.add_event(team_, FakeEvent{.subject = "File", .has_attachments = true});
    auto p = provider();
    auto text = p->fetch_event(ref(single), cancel_);
    ASSERT_TRUE(text) << contracts::provider_error_message(text.error());
    EXPECT_NE(text->find("UID:app-uid-1\r\n"), std::string::npos);
    EXPECT_EQ(*p->export_event(ref(single), cancel_), *text);
    EXPECT_EQ(p->fetch_event(ref(master), cancel_).error(), contracts::unsupported("Microsoft recurring series export"));
    auto part = p->fetch_event(ref(occurrence), cancel_);
    ASSERT_TRUE(part);
    EXPECT_NE(part->find("X-QUILLPOST-GRAPH-OCCURRENCE:TRUE"), std::string::npos);
    EXPECT_EQ(p->export_event(ref(occurrence), cancel_).error(),
              contracts::unsupported("Export the complete recurring series in Outlook"));
    EXPECT_EQ(p->export_event(ref(with_file), cancel_).error(),
              contracts::unsupported("Microsoft event attachment or recurring series export"));
    EXPECT_EQ(p->fetch_event(ref("AAMkAGgone"), cancel_).error(), ProviderError(ProviderError::NotFound{}));

    // Event writes are not offered yet, and say so.
    const auto later = contracts::unsupported(contracts::kNotAvailableYet);
    EXPECT_EQ(p->write_event(ref(team_), "BEGIN:VCALENDAR\r\n", std::nullopt, false, cancel_).error(), later);
    EXPECT_EQ(p->delete_event(ref(single), false, cancel_).error(), later);
    EXPECT_EQ(p->import_event(ref(team_), "", "u", cancel_).error(), later);
    EXPECT_EQ(provider(false)->fetch_event(ref(single), cancel_).error(), kReadOnly);
}

}  // namespace
}  // namespace quillpost::graph
