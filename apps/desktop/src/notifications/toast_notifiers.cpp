/*
 * Two endless loops turn timer ticks and store changes into passes, and each pass reads the
 * current state afresh. A pass claims what is new and hands toasts with callbacks to the notifier.
 * A button press comes back through a callback as an argument string and starts a coroutine that
 * looks the message or reminder up again before acting. MailToasts and ReminderToasts are shared
 * by a loop, its callbacks and these coroutines; their containers are touched under the mutex,
 * which is never held across a co_await or a notifier call.
 */
#include "notifications/toast_notifiers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "localization.hpp"
#include "output_lines.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/ipc/events.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/reminders/reminder_states.hpp"
#include "texts.hpp"

namespace quillpost::desktop::notifications {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;

// Hex digits of either case pass, but the length must be exactly 64: 63 digits, or 64 characters
// with one 'g', give false.
bool is_hex_key(std::string_view key) {
    return key.size() == 64 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Only a stored boolean false counts. A missing key, or a value of another type such as the text
// "false", leaves the setting on.
bool preference_is_false(const contracts::JsonValue::Object& preferences, std::string_view key) {
    const auto found = preferences.find(key);
    return found != preferences.end() && found->second.if_bool() != nullptr && !*found->second.if_bool();
}

// Runs a call that may block (a round trip to the notification service) on the blocking pool.
rt::Awaitable<bool> notifications_enabled(const core::Core& core, std::shared_ptr<DesktopNotifier> notifier) {
    auto asked =
        core.run_storage([notifier](store::Store&) -> std::expected<bool, CoreError> { return notifier->enabled(); });
    auto answer = co_await std::move(asked);
    // An error counts as disabled: the passes then claim nothing and show nothing.
    co_return answer.value_or(false);
}

void forget_mail_toast(const std::shared_ptr<MailToasts>& toasts, std::int64_t id) {
    contracts::MutexLock lock(toasts->mutex);
    toasts->active.erase(id);
}

void show_mail_toast(const std::shared_ptr<MailToasts>& toasts, const Toast& toast, std::int64_t id) {
    const auto now = toasts->context.core.timers().clock().steady_now();
    {
        // The entry is made before show(), so a callback that comes at once can already remove it.
        // The lock ends with this block because the callbacks take the same mutex.
        contracts::MutexLock lock(toasts->mutex);
        // Old entries are swept out when the next toast is shown, not by a timer; one that is
        // exactly 24 hours old goes too.
        std::erase_if(toasts->active, [&](const auto& entry) { return now - entry.second >= kToastLifetime; });
        toasts->active[id] = now;
    }
    // The context owns the notifier, so a notifier that keeps callbacks holding a shared_ptr would
    // form a cycle. With a weak_ptr, a callback that comes after the toasts are gone does nothing.
    std::weak_ptr<MailToasts> weak = toasts;
    const std::string open = "open:" + std::to_string(id);
    const std::string remove = "delete:" + std::to_string(id);
    ToastHandlers handlers;
    handlers.activated = [weak, id, open, remove](const std::string& arguments) {
        auto held = weak.lock();
        if (!held) return;
        // The strings must match those mail_toast() puts in the toast. For id 42, "delete:42"
        // starts a deletion, while an unknown string just forgets the toast.
        if (arguments == open || arguments == remove) {
            // The work runs on the runtime, so the callback returns without waiting for it. The
            // coroutine's own copy of held keeps the toasts and their context alive until it ends.
            boost::asio::co_spawn(
                held->context.core.runtime().executor,
                handle_mail_toast(held, id, arguments == open ? MailAction::Open : MailAction::Delete),
                boost::asio::detached);
        }
        forget_mail_toast(held, id);
    };
    handlers.dismissed_by_user = [weak, id] {
        if (auto held = weak.lock()) forget_mail_toast(held, id);
    };
    handlers.failed = [weak, id] {
        auto held = weak.lock();
        if (!held) return;
        forget_mail_toast(held, id);
        if (held->context.error_line) held->context.error_line(std::string(lines::kMailToastNotSubmitted));
    };
    toasts->context.notifier->show(toast, std::move(handlers));
}

rt::Awaitable<std::string> theme_preference(const core::Core& core) {
    auto read = core::read_preferences(core);
    auto preferences = co_await std::move(read);
    if (!preferences) co_return std::string("system");
    const auto found = preferences->find("appearance.theme");
    if (found == preferences->end() || found->second.if_string() == nullptr) co_return std::string("system");
    co_return *found->second.if_string();
}

struct ReminderFailure {
    std::string_view title;
    std::string_view hint;
};

ReminderFailure failure_texts(ReminderAction action) {
    switch (action) {
        case ReminderAction::Dismiss:
            return {texts::kReminderNotDismissed, texts::kTryDismissAgain};
        case ReminderAction::Snooze:
            return {texts::kReminderNotPostponed, texts::kReviewReminder};
        case ReminderAction::OpenMeeting:
            return {texts::kMeetingNotOpened, texts::kReviewReminder};
        case ReminderAction::Open:
            return {texts::kAppointmentNotOpened, texts::kReviewReminder};
    }
    return {texts::kAppointmentNotOpened, texts::kReviewReminder};
}

void forget_reminder_toast(const std::shared_ptr<ReminderToasts>& toasts, const std::string& key) {
    contracts::MutexLock lock(toasts->mutex);
    toasts->shown.erase(key);
}

void spawn_reminder_action(const std::shared_ptr<ReminderToasts>& toasts, const std::string& key,
                           ReminderAction action) {
    boost::asio::co_spawn(toasts->context.core.runtime().executor, handle_reminder_toast(toasts, key, action),
                          boost::asio::detached);
}

void show_reminder(const std::shared_ptr<ReminderToasts>& toasts, const core::DueReminder& reminder) {
    const Toast toast = reminder_toast(reminder, toasts->context.zone);
    const std::string key = reminder.action_key;
    {
        contracts::MutexLock lock(toasts->mutex);
        toasts->shown.insert(key);
    }
    std::weak_ptr<ReminderToasts> weak = toasts;
    const bool has_meeting = reminder.meeting_url.has_value();
    ToastHandlers handlers;
    handlers.activated = [weak, key, has_meeting](const std::string& arguments) {
        auto held = weak.lock();
        if (!held) return;
        // Clicks leave the key in the shown set, unlike with mail: a later pass withdraws the
        // toast once the key is no longer due. Arguments that match no branch are ignored.
        if (arguments == "dismiss:" + key) {
            spawn_reminder_action(held, key, ReminderAction::Dismiss);
        } else if (has_meeting && arguments == "meeting:" + key) {
            spawn_reminder_action(held, key, ReminderAction::OpenMeeting);
        } else if (arguments == "snooze:" + key) {
            spawn_reminder_action(held, key, ReminderAction::Snooze);
        } else if (arguments == "open:" + key) {
            spawn_reminder_action(held, key, ReminderAction::Open);
        }
    };
    handlers.dismissed_by_user = [weak, key] {
        if (auto held = weak.lock()) spawn_reminder_action(held, key, ReminderAction::Dismiss);
    };
    handlers.failed = [weak, key] {
        auto held = weak.lock();
        if (!held) return;
        // Otherwise a later pass would ask the notifier to hide a toast that was not displayed.
        forget_reminder_toast(held, key);
        emit_toast_event(*held->context.hub, texts::kReminderNotDisplayed, texts::kReviewAndDismissReminder);
    };
    toasts->context.notifier->show(toast, std::move(handlers));
}

// What one wait of a notifier brought.
struct Woken {
    bool tick = false;
    // The receiver gave something other than a change, so kinds may be incomplete; both loops then
    // run a pass whatever the kinds say.
    bool lagged = false;
    std::vector<contracts::ChangeKind> kinds;
};

// Empties the receiver, then looks at the clock, then sleeps until either may have something new.
// Moving next_tick on is the caller's job; a call with a past next_tick and no changes returns at
// once.
rt::Awaitable<Woken> wait_for_tick_or_change(rt::Timers& timers, store::ChangeReceiver& changes,
                                             std::shared_ptr<rt::Notify> wake,
                                             std::chrono::steady_clock::time_point next_tick) {
    Woken woken;
    for (;;) {
        while (auto event = changes.try_next()) {
            if (auto* change = std::get_if<store::StoreChange>(&*event)) {
                woken.kinds.push_back(change->kind);
            } else {
                woken.lagged = true;
            }
        }
        // Changes win over a tick that is due as well. The tick is not lost: next_tick still lies
        // in the past, so a later call reports it once no changes are waiting.
        if (woken.lagged || !woken.kinds.empty()) co_return woken;
        if (timers.clock().steady_now() >= next_tick) {
            woken.tick = true;
            co_return woken;
        }
        // The callback owns a share of wake, so it may fire after the sleep has won the race, or
        // after this coroutine has ended.
        changes.notify_once([wake] { wake->notify_one(); });
        auto race = rt::first_of(timers.sleep_until(next_tick), wake->notified());
        // Waking proves nothing by itself. The loop checks receiver and clock again, so a leftover
        // notification costs one extra turn and returns no empty result.
        co_await std::move(race);
    }
}

}  // namespace

void emit_toast_event(ipc::EventHub& hub, std::string_view title, std::string_view body) {
    std::ignore =
        ipc::emit(hub, ipc::Notification{"error", translate_ui_text(title), translate_ui_text(body), std::nullopt});
}

rt::Awaitable<void> mail_toast_pass(std::shared_ptr<MailToasts> toasts) {
    const core::Core& core = toasts->context.core;
    auto counting = core.run_storage([](store::Store& store) -> std::expected<std::int64_t, CoreError> {
        auto count = store::count_unified_inbox_unread(store, std::nullopt);
        if (!count) return std::unexpected(core::storage_error_to_core(count.error()));
        return *count;
    });
    auto unread = co_await std::move(counting);
    if (!unread) co_return;
    // Set before the checks below, so the number stays current even when toasts are turned off.
    toasts->context.notifier->set_unread_count(*unread);

    auto asking = notifications_enabled(core, toasts->context.notifier);
    const bool enabled = co_await std::move(asking);
    if (!enabled) co_return;
    auto reading = core::read_preferences(core);
    auto preferences = co_await std::move(reading);
    if (!preferences || preference_is_false(*preferences, "mail.notifications")) co_return;
    const bool preview = !preference_is_false(*preferences, "mail.notification_preview");

    // Claiming comes after every check that can turn toasts off, so a pass that ends at one of
    // them has claimed nothing.
    auto claiming = core::claim_notifications_now(core, core.timers().clock());
    auto rows = co_await std::move(claiming);
    if (!rows) co_return;
    for (const auto& row : *rows) show_mail_toast(toasts, mail_toast(row.id.value(), row, preview), row.id.value());
}

rt::Awaitable<void> handle_mail_toast(std::shared_ptr<MailToasts> toasts, std::int64_t id, MailAction action) {
    const core::Core& core = toasts->context.core;
    ipc::EventHub& hub = *toasts->context.hub;
    // The toast names its message; the message must still be there and its account not on its way out.
    auto looking = core.run_storage([id](store::Store& store) -> std::expected<contracts::MessageRow, CoreError> {
        auto row = store::get_message_row(store, contracts::LocalId(id));
        if (!row) return std::unexpected(core::storage_error_to_core(row.error()));
        return std::move(*row);
    });
    auto row = co_await std::move(looking);
    if (!row) {
        emit_toast_event(hub, texts::kMessageNoLongerAvailable, texts::kMessageRemovedFromDevice);
        co_return;
    }
    if (action == MailAction::Delete) {
        auto deleting = core::trash_or_delete_messages(core, {contracts::LocalId(id)}, false);
        auto deleted = co_await std::move(deleting);
        if (!deleted) {
            emit_toast_event(hub, texts::kMessageNotDeleted, deleted.error().message);
            // The click came from a toast, so the page that gets the error may be hidden behind
            // other windows.
            toasts->context.windows->bring_main_forward();
        }
        co_return;
    }
    auto reading = theme_preference(core);
    const std::string theme = co_await std::move(reading);
    // A new-mail notice is of the unified Inbox: the window's moves and deletions take the message out of its
    // account's Inbox, also where the row belongs to another folder and the Inbox only files it (a Gmail label).
    toasts->context.windows->open_message(id, theme, std::string(kNotifiedFolder));
}

rt::Awaitable<void> show_mail_toasts(std::shared_ptr<MailToasts> toasts, store::ChangeReceiver changes) {
    rt::Timers& timers = toasts->context.core.timers();
    auto wake = std::make_shared<rt::Notify>();
    auto next_tick = timers.clock().steady_now();
    for (;;) {
        auto waiting = wait_for_tick_or_change(timers, changes, wake, next_tick);
        const Woken woken = co_await std::move(waiting);
        if (woken.tick) {
            // Counted from now, not from the missed time: a tick due at 30 s but seen at 95 s puts
            // the next at 125 s, with one pass instead of several.
            next_tick = timers.clock().steady_now() + kPassInterval;  // missed ticks are skipped
        } else if (!woken.lagged) {
            // Calendar, contact, task and note changes and finished sends never change the unread count.
            const bool relevant = std::ranges::any_of(woken.kinds, [](contracts::ChangeKind kind) {
                using enum contracts::ChangeKind;
                // The list names what to ignore, so a kind added later starts passes until it is
                // listed here. One relevant kind in the batch is enough.
                return kind != Events && kind != Contacts && kind != Tasks && kind != Notes && kind != Submissions;
            });
            // next_tick is left alone here and after passes caused by changes, so steady changes
            // do not push the tick away.
            if (!relevant) continue;
            // A burst of changes costs one pass.
            auto settling = timers.sleep_for(kChangeSettling);
            co_await std::move(settling);
            // What was queued during the wait is thrown away, as the pass below reads the store
            // after it. Changes that arrive during the pass stay queued for the next wait.
            while (changes.try_next()) {
            }
        }
        auto pass = mail_toast_pass(toasts);
        co_await std::move(pass);
    }
}

rt::Awaitable<void> reminder_toast_pass(std::shared_ptr<ReminderToasts> toasts) {
    const core::Core& core = toasts->context.core;
    auto collecting = core::collect_due_reminders(core, false, toasts->context.zone);
    auto due = co_await std::move(collecting);
    if (!due) co_return;
    auto asking = notifications_enabled(core, toasts->context.notifier);
    const bool enabled = co_await std::move(asking);
    // Returning here also skips the withdrawal, so the shown set keeps its keys for a later pass.
    if (!enabled) co_return;

    std::set<std::string> due_keys;
    for (const auto& reminder : *due) due_keys.insert(reminder.action_key);
    std::vector<std::string> stale;
    {
        contracts::MutexLock lock(toasts->mutex);
        for (auto it = toasts->shown.begin(); it != toasts->shown.end();) {
            if (due_keys.contains(*it)) {
                ++it;
            } else {
                stale.push_back(*it);
                it = toasts->shown.erase(it);
            }
        }
    }
    // reminder_toast() makes the tag from the same first 16 characters of the key; the two must
    // change together, or the tags no longer match.
    for (const auto& key : stale) toasts->context.notifier->hide(kReminderGroup, key.substr(0, 16));

    std::size_t claimed = 0;
    for (const auto& reminder : *due) {
        // The limit counts claims that succeeded. With 30 reminders due and 12 claims refused, the
        // other 18 are all shown; with none refused, 10 are left for a later pass.
        if (claimed == kToastsPerPass) break;
        if (!is_hex_key(reminder.key)) continue;
        auto claiming =
            core.run_storage([key = reminder.key, generation = reminder.generation, action = reminder.action_key,
                              &clock = core.timers().clock()](store::Store& store) -> std::expected<bool, CoreError> {
                auto made = store::claim_reminder_notification(store, clock, key, generation, action);
                if (!made) return std::unexpected(core::storage_error_to_core(made.error()));
                return *made;
            });
        auto claim = co_await std::move(claiming);
        // A storage error is treated like a refused claim: no toast, and the loop goes on to the
        // next reminder.
        if (!claim || !*claim) continue;
        ++claimed;
        show_reminder(toasts, reminder);
    }
}

// Arguments are taken by value because the coroutine can outlive the callback that started it. The
// reminder is looked up among those due now, so the buttons act on its present data, and at most
// one failure is reported at the end.
rt::Awaitable<void> handle_reminder_toast(std::shared_ptr<ReminderToasts> toasts, std::string action_key,
                                          ReminderAction action) {
    const core::Core& core = toasts->context.core;
    const ReminderFailure texts_of = failure_texts(action);
    // Kept as the text it was made from, so that it is translated by its id.
    std::optional<contracts::UserText> failure;
    if (!is_hex_key(action_key)) {
        failure = core::texts::kInvalidReminderKey;
    } else {
        auto collecting = core::collect_due_reminders(core, false, toasts->context.zone);
        auto due = co_await std::move(collecting);
        if (!due) {
            failure = contracts::user_text_of(due.error());
        } else {
            const auto found = std::ranges::find(*due, action_key, &core::DueReminder::action_key);
            const core::DueReminder* reminder = found != due->end() ? &*found : nullptr;
            // Starts as success, so cases that set failure themselves, or have nothing to await,
            // pass the check after the switch.
            std::expected<void, CoreError> done;
            switch (action) {
                case ReminderAction::Dismiss:
                    // Already gone means nothing is left to dismiss, so this ends silently, while
                    // the other actions report it.
                    if (reminder == nullptr) co_return;
                    if (reminder->task) {
                        auto dismissing = core::dismiss_task_reminder(core, reminder->key);
                        done = co_await std::move(dismissing);
                    } else {
                        auto dismissing = core::dismiss_event_reminder(core, reminder->key);
                        done = co_await std::move(dismissing);
                    }
                    break;
                case ReminderAction::Snooze:
                    if (reminder == nullptr) {
                        failure = texts::kReminderNoLongerAvailable;
                    } else if (reminder->task) {
                        auto snoozing = core::snooze_task_reminder(core, reminder->key, kSnoozeMinutes);
                        done = co_await std::move(snoozing);
                    } else {
                        auto snoozing = core::snooze_event_reminder(core, reminder->key, kSnoozeMinutes);
                        done = co_await std::move(snoozing);
                    }
                    break;
                case ReminderAction::OpenMeeting:
                    if (reminder == nullptr || !reminder->meeting_url) {
                        failure = texts::kMeetingNoLongerAvailable;
                    } else if (auto opened = toasts->context.windows->open_external(*reminder->meeting_url); !opened) {
                        failure = std::move(opened.error());
                    }
                    break;
                case ReminderAction::Open:
                    if (reminder == nullptr) {
                        failure = texts::kReminderNoLongerAvailable;
                    } else {
                        // The window comes first, so the page that gets the event is in view; if
                        // the emit fails, the window stays forward for the error notice.
                        toasts->context.windows->bring_main_forward();
                        const ipc::ReminderOpen opened{reminder->source_id, contracts::format_rfc3339(reminder->start),
                                                       reminder->task};
                        if (!ipc::emit(*toasts->context.hub, opened))
                            failure = texts::kAppointmentCouldNotOpen;
                    }
                    break;
            }
            if (!failure && !done) failure = contracts::user_text_of(done.error());
        }
    }
    if (failure) {
        emit_toast_event(*toasts->context.hub, texts_of.title,
                         translate_user_text(*failure) + " " + translate_ui_text(texts_of.hint));
    }
}

rt::Awaitable<void> show_reminder_toasts(std::shared_ptr<ReminderToasts> toasts, store::ChangeReceiver changes) {
    rt::Timers& timers = toasts->context.core.timers();
    auto wake = std::make_shared<rt::Notify>();
    auto next_tick = timers.clock().steady_now();
    for (;;) {
        auto waiting = wait_for_tick_or_change(timers, changes, wake, next_tick);
        const Woken woken = co_await std::move(waiting);
        if (woken.tick) {
            // Counted from the missed time. With a tick due at 0 s but seen at 70 s, passes run
            // for 0, 30 and 60 s one after the other, and the next waits until 90 s.
            next_tick += kPassInterval;  // missed ticks are caught up at once
        } else if (!woken.lagged && std::ranges::none_of(woken.kinds, [](contracts::ChangeKind kind) {
                       using enum contracts::ChangeKind;
                       // The list names what to react to, so a new kind is ignored until added
                       // here. There is no settling wait: a batch with one of these kinds runs a
                       // pass straight away.
                       return kind == Events || kind == Tasks || kind == Accounts || kind == Settings;
                   })) {
            continue;
        }
        auto pass = reminder_toast_pass(toasts);
        co_await std::move(pass);
    }
}

ToastTasks start_mail_notifications(const ToastContext& context) {
    // Each loop gets its own state, built from a copy of the context, and below its own
    // subscription, so the changes one loop drains are not taken from the other.
    auto reminders = std::make_shared<ReminderToasts>(context);
    auto mail = std::make_shared<MailToasts>(context);
    auto& store = *context.core.store();
    ToastTasks tasks;
    // The coroutine becomes the lasting owner of its toasts. Once the task has stopped and button
    // actions still running have ended, the weak pointers in the callbacks expire and late clicks
    // do nothing.
    tasks.reminders = rt::spawn_task(context.core.runtime().executor,
                                     show_reminder_toasts(std::move(reminders), store::subscribe_store_changes(store)));
    tasks.mail = rt::spawn_task(context.core.runtime().executor,
                                show_mail_toasts(std::move(mail), store::subscribe_store_changes(store)));
    return tasks;
}

}  // namespace quillpost::desktop::notifications
