/*
 * Follows desktop toasts from their cause to the user's answer, over a private session bus with a
 * fake notification service at the other end. The first tests drive the libnotify notifier alone;
 * the later ones put mail and reminders into a real store, run a pass that claims and shows them,
 * and press buttons on the fake service. An answer comes back through the toast's handlers and
 * ends in the recorded windows, the event hub or the store, where the tests look for it. Results
 * come from the bus or from the Core's loop, so a test has to wait with the helper that fits the
 * source. The bus has to be up before anything connects to it.
 */
#include <gtest/gtest.h>

#include <set>

#include "calendar_support.hpp"
#include "fakes/notification_server.hpp"
#include "mail_fixtures.hpp"
#include "notifications/desktop_notifier.hpp"
#include "notifications/toast_notifiers.hpp"
#include "localization.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/store/reminders/reminder_states.hpp"
#include "shell_commands.hpp"
#include "windows.hpp"

namespace quillpost::desktop::notifications {
namespace {

using core::testing::CoreFixture;
using testing::FakeNotificationServer;
using testing::NotifyCall;

// One private session bus for the whole test program: the session connection of libnotify and GIO is made once per
// process.
const testing::PrivateSessionBus& session_bus() {
    // Made at the first call and kept until the program ends, so each fixture that calls this gets
    // the same bus. A fresh bus per test would be of no use to a connection already made to the
    // first one.
    static const testing::PrivateSessionBus bus;
    return bus;
}

// Polls the condition every 5 ms on the calling thread and turns no event loop while it sleeps. It
// suits work done on other threads; a condition that depends on a loop of this thread must turn
// that loop itself. The condition is tested before the time is, so one that already holds returns
// at once.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Records what the buttons ask of the windows.
class RecordingWindows final : public ToastWindows {
  public:
    void open_message(std::int64_t message_id, const std::string& theme, const std::string& folder) override {
        std::lock_guard lock(mutex);
        opened.push_back({message_id, theme, folder});
    }
    void bring_main_forward() override {
        std::lock_guard lock(mutex);
        ++forward;
    }
    std::expected<void, contracts::UserText> open_external(const std::string& url) override {
        std::lock_guard lock(mutex);
        // The link is recorded before the refusal is looked at, so a failed opening leaves its
        // trace too. The refusal stays set and applies to later calls as well.
        links.push_back(url);
        if (refusal) return std::unexpected(*refusal);
        return {};
    }
    std::mutex mutex;
    // What opening a link fails with, when it does.
    std::optional<contracts::UserText> refusal;
    struct Opened {
        std::int64_t message_id = 0;
        std::string theme;
        std::string folder;
        // Lets a test compare a whole recorded call, id, theme and folder together, in one
        // assertion.
        friend bool operator==(const Opened&, const Opened&) = default;
    };
    std::vector<Opened> opened;
    std::vector<std::string> links;
    int forward = 0;
};

// Listens on the session bus for the launcher's count.
class LauncherListener {
  public:
    LauncherListener() {
        // GIO hands out one shared session connection per process, with a reference of its own for
        // this caller, which the destructor gives back.
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // The null sender, path and first argument match any value, so the signal is found by its
        // interface and name alone. A signal sent before this subscription exists is not delivered
        // later, so the listener must be made before the count is set.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) {
                const gchar* uri = nullptr;
                GVariant* properties = nullptr;
                // "&s" lends the string, which belongs to the parameters, while "@a{sv}" gives a
                // reference that must be released. The address is therefore copied into a
                // std::string before the callback returns.
                g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
                // Stays -1 when the property is absent or is not a 64-bit integer, so the recorded
                // line then shows a count that matches no expected one.
                gint64 count = -1;
                gboolean visible = FALSE;
                g_variant_lookup(properties, "count", "x", &count);
                g_variant_lookup(properties, "count-visible", "b", &visible);
                g_variant_unref(properties);
                auto* listener = static_cast<LauncherListener*>(self);
                std::lock_guard lock(listener->mutex);
                listener->updates.push_back(std::string(uri) + " " + std::to_string(count) +
                                            (visible ? "" : " hidden"));
            },
            this, nullptr);
    }
    ~LauncherListener() {
        // The callback holds a bare pointer to this listener, so the subscription is ended before
        // the connection is given back and the members go.
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        g_object_unref(connection_);
    }
    // Signals arrive on this thread's default main context.
    bool wait_for(std::size_t count) {
        // The context is turned inside the condition because eventually() only sleeps between
        // tries. The inner loop drains what is pending without blocking, then the count is read
        // under the lock; more updates than asked for also satisfy the wait.
        return eventually([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::lock_guard lock(mutex);
            return updates.size() >= count;
        });
    }
    std::mutex mutex;
    std::vector<std::string> updates;

  private:
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
};

class LibnotifyNotifierTest : public ::testing::Test {
  protected:
    LibnotifyNotifierTest() { (void)session_bus(); }
    // The tag is worked into the launch text and both actions, so a recorded event tells which
    // toast it came from. The first line becomes the summary and the others the body; the
    // ampersand and angle brackets show whether the body was escaped for markup.
    Toast toast(std::string tag) {
        Toast t;
        t.group = "mail";
        t.tag = tag;
        t.launch = "open:" + tag;
        t.lines = {"Ann", "Lunch & <cake>", "See you"};
        t.actions = {{"Open", "open:" + tag}, {"Delete", "delete:" + tag}};
        return t;
    }
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> events;
        void add(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        // Returns a copy made under the lock, so the caller can compare it while handlers go on
        // adding events.
        std::vector<std::string> taken() {
            std::lock_guard lock(mutex);
            return events;
        }
    };
    // The handlers write into this fixture's `seen` and hold a bare pointer to the fixture. The
    // notifiers that keep them are locals of the test bodies and so are gone before it.
    ToastHandlers handlers(const std::string& name) {
        return ToastHandlers{[this, name](const std::string& arguments) { seen.add(name + " " + arguments); },
                             [this, name] { seen.add(name + " dismissed"); },
                             [this, name] { seen.add(name + " failed"); }};
    }
    Seen seen;
};

TEST_F(LibnotifyNotifierTest, ToastsReachTheServiceAndTheUserAnswers) {
    // Declared before the notifier, so the service is already on the bus when the notifier is
    // asked whether it is enabled, and it leaves the bus after the notifier is destroyed.
    FakeNotificationServer server;
    auto notifier = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
    EXPECT_TRUE(notifier->enabled());
    notifier->show(toast("1"), handlers("one"));
    notifier->show(toast("2"), handlers("two"));
    notifier->show(toast("3"), handlers("three"));
    notifier->show(toast("4"), handlers("four"));
    ASSERT_TRUE(server.wait_for_calls(4));
    const auto calls = server.calls();
    EXPECT_EQ(calls[0].app_name, "Quillpost");
    EXPECT_EQ(calls[0].summary, "Ann");
    // Without "body-markup" the body is plain text.
    EXPECT_EQ(calls[0].body, "Lunch & <cake>\nSee you");
    // A "default" entry for a click on the body is put in front and carries the first action's
    // label. The buttons follow, keyed by their arguments, so a toast with two actions sends three
    // entries.
    const std::vector<std::pair<std::string, std::string>> actions{
        {"default", "Open"}, {"open:1", "Open"}, {"delete:1", "Delete"}};
    EXPECT_EQ(calls[0].actions, actions);
    EXPECT_EQ(calls[0].string_hints.at("desktop-entry"), kApplicationId);

    // A button, then the close that daemons send after it: only the button counts. A close by the user, an expiry,
    // and a click on the body.
    server.invoke_action(calls[0].id, "delete:1");
    server.close_by_user(calls[1].id);
    server.expire(calls[2].id);
    server.invoke_action(calls[3].id, "default");
    ASSERT_TRUE(eventually([&] { return seen.taken().size() >= 3; }));
    // The wait above ends at the third event; this pause gives an unwanted fourth, such as a
    // dismissal after the pressed button, time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Toast three leaves no event, since an expiry is not an answer. The click on the body of
    // toast four is reported with the toast's launch text, "open:4", and not with the word
    // "default".
    const std::vector<std::string> events{"one delete:1", "two dismissed", "four open:4"};
    EXPECT_EQ(seen.taken(), events);
}

TEST_F(LibnotifyNotifierTest, ReplacingHidingAndWhatTheServiceCanDo) {
    // This service lists no support for actions, so enabled() is false, yet show() still delivers
    // toasts to it. With "body-markup" listed, the body must arrive escaped: "&" as "&amp;" and
    // "<" as "&lt;".
    FakeNotificationServer server({"body", "body-markup"});
    auto notifier = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
    // A service that cannot show buttons does not count as available.
    EXPECT_FALSE(notifier->enabled());
    notifier->show(toast("9"), handlers("first"));
    notifier->show(toast("9"), handlers("second"));  // the same tag: the first is withdrawn
    ASSERT_TRUE(server.wait_for_calls(2));
    EXPECT_TRUE(eventually([&] { return server.open_count() == 1; }));
    EXPECT_EQ(server.calls()[1].body, "Lunch &amp; &lt;cake&gt;\nSee you");
    // A toast is found again by its group and tag together, the same pair that made the second
    // toast replace the first.
    notifier->hide("mail", "9");
    EXPECT_TRUE(eventually([&] { return server.open_count() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(seen.taken().empty());  // withdrawn toasts call nothing
}

// The page shows due reminders itself exactly when they cannot come as toasts with buttons.
TEST_F(LibnotifyNotifierTest, TheReminderFallbackIsOnWhenToastsCannotShowButtons) {
    const ipc::Answer on{true, "true"};
    const ipc::Answer off{true, "false"};
    {
        // Each block has its own service, which leaves the bus at the closing brace, so the next
        // block meets only the service it makes and the notifier after the blocks meets none.
        FakeNotificationServer server;
        auto notifier = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
        EXPECT_EQ(reminder_fallback_answer(notifier.get()), off);
    }
    {
        FakeNotificationServer server({"body", "body-markup"});
        auto notifier = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
        EXPECT_EQ(reminder_fallback_answer(notifier.get()), on);
    }
    auto without_service = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
    EXPECT_EQ(reminder_fallback_answer(without_service.get()), on);
    // Without a notifier at all the page has to show the reminders, just as when no service
    // answers.
    EXPECT_EQ(reminder_fallback_answer(nullptr), on);
}

TEST_F(LibnotifyNotifierTest, NoServiceRefusesTheToast) {
    auto notifier = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
    EXPECT_FALSE(notifier->enabled());
    // show() reports nothing itself; the refusal arrives later through the failed handler.
    // Comparing the whole list also rules out a dismissal recorded before it.
    notifier->show(toast("5"), handlers("lost"));
    EXPECT_TRUE(eventually([&] { return seen.taken() == std::vector<std::string>{"lost failed"}; }));
}

TEST_F(LibnotifyNotifierTest, TheLauncherCount) {
    LauncherListener listener;
    auto notifier = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
    notifier->set_unread_count(12);
    notifier->set_unread_count(0);
    ASSERT_TRUE(listener.wait_for(2));
    // A count of zero is still sent, but marked as not visible, so the launcher is told to take
    // the number away.
    const std::vector<std::string> updates{"application://app.quillpost.Quillpost.desktop 12",
                                           "application://app.quillpost.Quillpost.desktop 0 hidden"};
    EXPECT_EQ(listener.updates, updates);
}

// The notifiers over a real Core and store, showing through libnotify on the fake service.
class ToastNotifiersTest : public ::testing::Test {
  protected:
    // The clock is set before the Core starts. At 07:50 an appointment at 08:00 with a reminder 15
    // minutes ahead has been due since 07:45, so the first pass of a reminder test finds it
    // without moving the clock.
    ToastNotifiersTest() {
        f_.clock.set_wall(
            std::chrono::system_clock::time_point(std::chrono::seconds(1'741'593'000)));  // 2025-03-10 07:50Z
        f_.started();
        notifier_ = make_libnotify_notifier("Quillpost", std::string(kApplicationId));
        hub_->listen("notification", [this](std::string_view json) {
            std::lock_guard lock(mutex_);
            notices_.emplace_back(json);
        });
        hub_->listen("reminder:open", [this](std::string_view json) {
            std::lock_guard lock(mutex_);
            opened_.emplace_back(json);
        });
    }

    // Gathers what both kinds of notifier need, with the windows and error lines replaced by
    // recorders. The fixed UTC zone keeps the hours in the toast texts the same on every machine.
    ToastContext context() {
        return ToastContext{*f_.core,
                            notifier_,
                            windows_,
                            hub_,
                            [this](const std::string& line) {
                                std::lock_guard lock(mutex_);
                                error_lines_.push_back(line);
                            },
                            ical::Zone::utc()};
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // Runs a task of the notifiers to its end on the Core's loop.
    void run(contracts::runtime::Awaitable<void> task) {
        bool done = false;
        f_.runtime.spawn([&done, t = std::move(task)]() mutable -> contracts::runtime::Awaitable<void> {
            co_await std::move(t);
            done = true;
        });
        ASSERT_TRUE(f_.runtime.run_until([&] { return done; }));
    }
    // Turns the Core's loop until the condition holds (the buttons' tasks run there).
    template <class Pred>
    bool until(Pred pred) {
        // Needed in place of eventually() when the result is made on the Core's loop: nothing else
        // in the test turns that loop, so sleeping alone would wait in vain.
        return f_.runtime.run_until(pred, std::chrono::seconds(5));
    }

    const testing::PrivateSessionBus& bus_ = session_bus();  // before anything connects
    FakeNotificationServer server_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
    std::shared_ptr<ipc::EventHub> hub_ = std::make_shared<ipc::EventHub>();
    std::mutex mutex_;
    std::vector<std::string> notices_;
    std::vector<std::string> opened_;
    std::vector<std::string> error_lines_;
    // Declared last, so it is destroyed first among these members. The `toasts_` of the derived
    // fixtures, whose context refers to the Core, are released before it.
    CoreFixture f_;
};

class MailToastsTest : public ToastNotifiersTest {
  protected:
    MailToastsTest() {
        const auto account = core::testing::add_account(store(), contracts::AccountKind::Imap, "me@example.org");
        // What a signed-in mail account reports.
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        EXPECT_TRUE(store::record_account_capabilities(store(), account, capabilities, {}));
        // The Inbox receives the delivered messages, and the Trash is where the Delete button of a
        // toast moves them.
        folders_ = core::testing::apply_folders(
            store(), account,
            {core::testing::remote_folder(account, "INBOX", contracts::FolderRole::Inbox),
             core::testing::remote_folder(account, "Trash", contracts::FolderRole::Trash)});
        toasts_ = std::make_shared<MailToasts>(context());
    }
    store::Store& store() { return f_.store(); }
    // A real message arrives in the inbox and is queued for a notification.
    std::int64_t arrive(std::string_view subject, std::int64_t age = 60) {
        const auto& inbox = core::testing::folder_with_role(folders_, contracts::FolderRole::Inbox);
        const auto id = core::testing::deliver(store(), f_.clock, inbox, "r" + std::to_string(++serial_),
                                               core::testing::simple_message(subject, "Hello there", 3), false);
        core::testing::execute(
            store(), "INSERT INTO mail_notifications(message_id,created_at) VALUES(?1,?2)",
            {id.value(),
             std::chrono::duration_cast<std::chrono::seconds>(f_.clock.now().time_since_epoch()).count() - age});
        return id.value();
    }
    // Returns when the pass has ended, which may be before the service has received the toasts;
    // callers therefore still wait for the calls.
    void pass() { run(mail_toast_pass(toasts_)); }
    void set_preferences(std::string_view json) {
        ASSERT_TRUE(store::save_setting(store(), *contracts::json::parse_json_value(json)));
    }

    std::vector<contracts::Folder> folders_;
    std::shared_ptr<MailToasts> toasts_;
    int serial_ = 0;
};

TEST_F(MailToastsTest, NewMailRaisesOneToastEachWithWorkingButtons) {
    // Listening starts before the first pass, as the count that pass sends would otherwise go
    // unheard.
    LauncherListener launcher;
    const auto first = arrive("Quarterly numbers");
    const auto second = arrive("Lunch?");
    pass();
    ASSERT_TRUE(server_.wait_for_calls(2));
    auto calls = server_.calls();
    EXPECT_EQ(calls[0].body.substr(0, calls[0].body.find('\n')), "Quarterly numbers");
    // Entry 0 is the click on the body, so the Open button is entry 1 and its key names the
    // message.
    EXPECT_EQ(calls[0].actions[1], (std::pair<std::string, std::string>{"open:" + std::to_string(first), "Open"}));
    ASSERT_TRUE(launcher.wait_for(1));
    EXPECT_EQ(launcher.updates[0], "application://app.quillpost.Quillpost.desktop 2");
    // Claimed once: the next pass shows nothing more.
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server_.calls().size(), 2u);

    server_.invoke_action(calls[0].id, "open:" + std::to_string(first));
    ASSERT_TRUE(until([&] {
        std::lock_guard lock(windows_->mutex);
        return !windows_->opened.empty();
    }));
    // The window opens as from the unified Inbox, whose messages the notices tell of: its moves and deletions take
    // the message out of its account's Inbox.
    EXPECT_EQ(windows_->opened[0], (RecordingWindows::Opened{first, "system", "unified:inbox"}));

    server_.invoke_action(calls[1].id, "delete:" + std::to_string(second));
    // The message leaves the inbox for the Trash: the unread count drops.
    ASSERT_TRUE(until([&] { return store::count_unified_inbox_unread(store(), std::nullopt).value_or(-1) == 1; }))
        << (notices().empty() ? "" : notices().front());
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(eventually([&] {
        // Both toasts have been answered, so neither may stay in the table of active ones; the
        // table is shared and is read under its own mutex.
        contracts::MutexLock lock(toasts_->mutex);
        return toasts_->active.empty();
    }));
}

TEST_F(MailToastsTest, PreferencesBatchesAndVanishedMessages) {
    set_preferences(R"({"mail.notifications":false})");
    for (int i = 0; i < 25; ++i) arrive("Message " + std::to_string(i));
    // One second more than a day (86,400 seconds), which is enough for the message to be passed
    // over.
    arrive("Too old", 86'401);
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server_.calls().empty());  // turned off: nothing claimed

    // The rows queued while notifications were off are still there, since the earlier pass claimed
    // none, and show as soon as the preference changes.
    set_preferences(R"({"mail.notifications":true,"mail.notification_preview":false,"appearance.theme":"dark"})");
    pass();
    // A pass shows at most 20 toasts: of the 25 messages the first pass takes 20, the second the
    // other 5, and the third finds nothing.
    ASSERT_TRUE(server_.wait_for_calls(20));
    pass();
    ASSERT_TRUE(server_.wait_for_calls(25));
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto calls = server_.calls();
    ASSERT_EQ(calls.size(), 25u);           // the day-old one never shows
    EXPECT_EQ(calls[0].body, "Message 0");  // no preview line
    EXPECT_EQ(calls[24].summary, calls[0].summary);

    // The theme reaches the message window; a message that is gone tells the page.
    const std::string open_first = calls[0].actions[1].first;
    // The key is taken from the toast as the service got it, so this also checks that the sent key
    // leads back to its message.
    server_.invoke_action(calls[0].id, open_first);
    ASSERT_TRUE(until([&] {
        std::lock_guard lock(windows_->mutex);
        return !windows_->opened.empty();
    }));
    EXPECT_EQ(windows_->opened[0].theme, "dark");
    // The handler is called directly, because no toast exists for an id that is not in the store.
    // The single notice found afterwards also shows that opening the first message raised none.
    run(handle_mail_toast(toasts_, 999'999, MailAction::Open));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(
        notices()[0],
        R"({"kind":"error","title":"Message no longer available","body":"The message has been removed from this device.","action":null})");
}

class ReminderToastsTest : public ToastNotifiersTest {
  protected:
    ReminderToastsTest() {
        calendar_ = core::testing::local_calendar(f_.store());
        toasts_ = std::make_shared<ReminderToasts>(context());
    }
    // Saves an appointment of half an hour (1800 seconds) with one reminder, through the Core and
    // not by writing to the store. Each draft in a test needs a token of its own. If saving fails,
    // the failure is recorded and an empty detail is returned, so the test goes on.
    contracts::EventDetail event(std::string_view title, std::string_view start, int minutes_before, std::string token,
                                 std::string_view location = "") {
        auto draft = core::testing::new_draft(
            calendar_, title, core::testing::at(start),
            contracts::DateTime::from_unix(core::testing::at(start).unix_seconds() + 1800), token);
        draft.location = std::string(location);
        draft.reminders.push_back(contracts::Reminder{minutes_before, std::nullopt});
        auto saved = f_.await(core::upsert_event(*f_.core, draft, false));
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
        return saved.value_or(contracts::EventDetail{});
    }
    void pass() { run(reminder_toast_pass(toasts_)); }
    // Moves the wall clock alone; tasks asleep on the fake timers are not woken by it.
    void advance(std::chrono::seconds by) { f_.clock.set_wall(f_.clock.now() + by); }

    contracts::LocalId calendar_;
    std::shared_ptr<ReminderToasts> toasts_;
};

TEST_F(ReminderToastsTest, ADueReminderShowsOnceAndSnoozeBringsItBack) {
    event("Board meeting", "2025-03-10T08:00:00Z", 15, "reminder-toast-001", "Room 5");
    pass();
    ASSERT_TRUE(server_.wait_for_calls(1));
    auto call = server_.calls()[0];
    EXPECT_EQ(call.summary, "Board meeting");
    EXPECT_EQ(call.body, "2025-03-10 08:00 - 08:30\nRoom 5");
    ASSERT_EQ(call.actions.size(), 4u);  // the body click, open, snooze, dismiss
    EXPECT_EQ(call.actions[1].second, "Open appointment");
    EXPECT_EQ(call.actions[2].second, "Remind in 15 minutes");
    EXPECT_EQ(call.expire_timeout, 0);  // stays until answered
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server_.calls().size(), 1u);  // claimed once

    server_.invoke_action(call.id, call.actions[2].first);  // snooze
    // The button's work runs on the Core's loop after the signal arrives, so the test asks for the
    // due reminders again and again until the snooze has taken effect.
    ASSERT_TRUE(until([&] {
        auto due = f_.await(core::collect_due_reminders(*f_.core, false, ical::Zone::utc()));
        return due && due->empty();
    }));
    EXPECT_TRUE(notices().empty());
    // Fourteen minutes on nothing is due; at fifteen the reminder is back, as a new toast.
    advance(std::chrono::minutes(14));
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server_.calls().size(), 1u);
    advance(std::chrono::minutes(1));
    pass();
    ASSERT_TRUE(server_.wait_for_calls(2));
    const auto again = server_.calls()[1];
    EXPECT_EQ(again.summary, "Board meeting");
    EXPECT_NE(again.actions[1].first, call.actions[1].first);  // a new action key for the new form

    // Closing it by hand dismisses the reminder for good.
    server_.close_by_user(again.id);
    ASSERT_TRUE(until([&] {
        auto due = f_.await(core::collect_due_reminders(*f_.core, false, ical::Zone::utc()));
        return due && due->empty();
    }));
    // The hour takes the clock well past the appointment and the length of a snooze, so a reminder
    // that had merely been postponed would show up again here.
    advance(std::chrono::hours(1));
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server_.calls().size(), 2u);
    EXPECT_TRUE(notices().empty());
}

TEST_F(ReminderToastsTest, OpenWithdrawAndStaleButtons) {
    const auto detail = event("Call", "2025-03-10T08:00:00Z", 15, "reminder-toast-002");
    pass();
    ASSERT_TRUE(server_.wait_for_calls(1));
    const auto call = server_.calls()[0];
    // What follows "open:" is the toast's own key, kept so that the handlers can be called below
    // after the toast is gone.
    const std::string key = call.actions[1].first.substr(std::string("open:").size());
    server_.invoke_action(call.id, "default");  // the body opens the appointment
    ASSERT_TRUE(until([&] {
        std::lock_guard lock(mutex_);
        return !opened_.empty();
    }));
    // Opening an appointment goes to the page as an event with its source id, start time and kind,
    // and the main window is brought forward once.
    EXPECT_EQ(opened_[0],
              R"({"source_id":")" + detail.event.id.to_string() + R"(","when":"2025-03-10T08:00:00Z","task":false})");
    EXPECT_EQ(windows_->forward, 1);

    // Dismissed elsewhere: the next pass withdraws the toast; its buttons then find nothing.
    auto due = f_.await(core::collect_due_reminders(*f_.core, false, ical::Zone::utc()));
    ASSERT_TRUE(due && due->size() == 1);
    // Uses the key the Core gives for the due reminder, as a dismissal that does not come from the
    // toast would, so the toast is still showing until the next pass.
    ASSERT_TRUE(f_.await(core::dismiss_event_reminder(*f_.core, due->front().key)));
    pass();
    EXPECT_TRUE(eventually([&] { return server_.open_count() == 0; }));
    run(handle_reminder_toast(toasts_, key, ReminderAction::Dismiss));
    EXPECT_TRUE(notices().empty());  // already dismissed: quietly done
    // Unlike Dismiss, these actions need the reminder itself, so each ends in an error notice. The
    // last one is given a key that was never valid and gets a different cause.
    run(handle_reminder_toast(toasts_, key, ReminderAction::Open));
    run(handle_reminder_toast(toasts_, key, ReminderAction::OpenMeeting));
    run(handle_reminder_toast(toasts_, "not-a-key", ReminderAction::Snooze));
    // The notices come in the order of the calls, with none for the Dismiss. Each body is the
    // cause followed by the same hint about Calendar or Tasks.
    const std::vector<std::string> expected{
        R"({"kind":"error","title":"Appointment could not be opened","body":"This reminder is no longer available. Open Calendar or Tasks to review this reminder.","action":null})",
        R"({"kind":"error","title":"Meeting could not be opened","body":"This meeting is no longer available. Open Calendar to review the appointment. Open Calendar or Tasks to review this reminder.","action":null})",
        R"({"kind":"error","title":"Reminder could not be postponed","body":"Invalid reminder key Open Calendar or Tasks to review this reminder.","action":null})"};
    EXPECT_EQ(notices(), expected);
}

// A failure's words are translated by the id of the text they were made from, with their values: the English they
// read as, values filled in, is in no table.
TEST_F(ReminderToastsTest, AFailureIsTranslatedByItsTextsId) {
    // The location is a web link, which gives this toast a "meeting:" button; it is looked up by
    // that prefix and not by its place in the list.
    event("Review", "2025-03-10T08:00:00Z", 15, "reminder-toast-003", "https://meet.example.org/review");
    pass();
    ASSERT_TRUE(server_.wait_for_calls(1));
    const auto call = server_.calls()[0];
    const auto meeting = std::ranges::find_if(call.actions, [](const auto& a) { return a.first.starts_with("meeting:"); });
    ASSERT_NE(meeting, call.actions.end());
    // Makes the opening of the link fail with a text that has an id and one value. The value is
    // given verbatim, so it must come through untranslated inside the German sentence.
    windows_->refusal = contracts::UserText(contracts::kNetworkUnavailable, {contracts::UserText::verbatim("no route")});
    const auto json = [](std::string_view text) { return *contracts::json::parse_json_value(text); };
    (void)apply_language_preference(json(R"({"appearance.language":"de"})"), "en");
    run(handle_reminder_toast(toasts_, meeting->first.substr(std::string("meeting:").size()),
                              ReminderAction::OpenMeeting));
    (void)apply_language_preference(json(R"({"appearance.language":"en"})"), "en");
    // The language is set back to English before these assertions, because they may end the test
    // early and the choice would otherwise carry over to later tests in the process.
    ASSERT_EQ(notices().size(), 1u);
    const auto notice = json(notices()[0]);
    const auto* body = notice.find("body") != nullptr ? notice.find("body")->if_string() : nullptr;
    ASSERT_NE(body, nullptr);
    // Only the beginning is compared, as the hint follows the cause after a space.
    EXPECT_TRUE(body->starts_with("Netzwerk nicht verfügbar: no route ")) << *body;
}

TEST_F(ReminderToastsTest, TwentyPerPass) {
    for (int i = 0; i < 25; ++i) {
        // Starting at 10 gives each token two final digits, from "reminder-toast-110" to
        // "reminder-toast-134", all different.
        event("Item " + std::to_string(i), "2025-03-10T08:00:00Z", 15, "reminder-toast-1" + std::to_string(10 + i));
    }
    pass();
    ASSERT_TRUE(server_.wait_for_calls(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server_.calls().size(), 20u);
    pass();
    ASSERT_TRUE(server_.wait_for_calls(25));
    // 25 calls alone could include repeats; 25 different titles show that the second pass brought
    // the five left over from the first.
    std::set<std::string> titles;
    for (const auto& call : server_.calls()) titles.insert(call.summary);
    EXPECT_EQ(titles.size(), 25u);
}

}  // namespace
}  // namespace quillpost::desktop::notifications

namespace quillpost::desktop::notifications {
namespace {

// The long-lived tasks: the first pass comes at once, later ones on the store's changes.
TEST_F(ReminderToastsTest, TheNotifierFollowsTheStoresChanges) {
    event("Stand-up", "2025-03-10T08:00:00Z", 15, "reminder-toast-201");
    // The subscription is taken before the task first runs, so changes made from here on reach it.
    // The task goes on running beside the rest of the test.
    f_.runtime.spawn(show_reminder_toasts(toasts_, store::subscribe_store_changes(f_.store())));
    ASSERT_TRUE(until([&] { return server_.calls().size() == 1; }));
    // Dismissed in the page: the change withdraws the toast without waiting for the next tick.
    auto due = f_.await(core::collect_due_reminders(*f_.core, false, ical::Zone::utc()));
    ASSERT_TRUE(due && due->size() == 1);
    ASSERT_TRUE(f_.await(core::dismiss_event_reminder(*f_.core, due->front().key)));
    // The fake timers have not been moved, so the withdrawal can come only from the change in the
    // store.
    ASSERT_TRUE(until([&] { return server_.open_count() == 0; }));
    // A new appointment that is due shows at the next tick.
    event("Review", "2025-03-10T08:05:00Z", 15, "reminder-toast-202");
    // This appointment's reminder falls at 08:05 less 15 minutes, exactly the 07:50 the clock was
    // set to, so it counts as due from that very moment.
    f_.timers.advance(kPassInterval);
    ASSERT_TRUE(until([&] { return server_.calls().size() == 2; }));
    EXPECT_EQ(server_.calls()[1].summary, "Review");
}

TEST_F(MailToastsTest, ABurstOfArrivalsCostsOnePassAfterItSettles) {
    f_.runtime.spawn(show_mail_toasts(toasts_, store::subscribe_store_changes(store())));
    ASSERT_TRUE(until([&] { return f_.timers.sleeping() > 0; }));  // the first pass ran; waiting for the next tick
    arrive("One");
    arrive("Two");
    // The pause after a change: nothing yet.
    ASSERT_TRUE(until([&] {
        // A next deadline no further off than kChangeSettling means the task has noticed the
        // arrivals and gone from waiting for its tick to the short pause. The first half of the
        // condition guards against reading a deadline when nothing sleeps.
        return f_.timers.next_deadline() && *f_.timers.next_deadline() <= f_.clock.steady_now() + kChangeSettling;
    }));
    EXPECT_TRUE(server_.calls().empty());
    // The timers move once, by the length of the pause, and both messages appear; neither needs a
    // further advance of its own.
    f_.timers.advance(kChangeSettling);
    ASSERT_TRUE(until([&] { return server_.calls().size() == 2; }));
}

}  // namespace
}  // namespace quillpost::desktop::notifications
