/*
 * Keeps the current language in step with the preferences through three endless tasks that share
 * one wake signal. The timer task and the store-change task only signal; the third waits for the
 * signal, reads the preferences and applies them, so reads from one watcher never overlap.
 * spawn_language_watcher ties the tasks together over sources the caller supplies, and
 * spawn_core_language_watcher fills those sources from a Core.
 */
#include "language_watcher.hpp"

#include <variant>

#include "localization.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/async_changes.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::desktop {

namespace {

namespace rt = contracts::runtime;

// One re-check at once, then one every period.
rt::Awaitable<void> tick(std::shared_ptr<rt::Notify> wake, rt::Timers* timers) {
    for (;;) {
        wake->notify_one();
        auto sleeping = timers->sleep_for(kLanguageRecheckPeriod);
        co_await std::move(sleeping);
    }
}

// A re-check after a settings change, and after changes were missed (one of them may have been the settings).
rt::Awaitable<void> watch_changes(std::shared_ptr<rt::Notify> wake, store::ChangeReceiver changes) {
    for (;;) {
        auto next = store::next_store_change(changes);
        auto event = co_await std::move(next);
        const auto* change = std::get_if<store::StoreChange>(&event);
        if (change == nullptr || change->kind == store::ChangeKind::Settings) {
            wake->notify_one();
        }
    }
}

rt::Awaitable<void> recheck(std::shared_ptr<rt::Notify> wake, LanguageWatchSources sources) {
    for (;;) {
        auto woken = wake->notified();
        co_await std::move(woken);
        auto reading = sources.read_preferences();
        auto preferences = co_await std::move(reading);
        // After a failed read neither callback runs, and the loop waits for the next signal to try
        // again.
        if (!preferences) continue;
        if (sources.preferences_read) sources.preferences_read(*preferences);
        // The preference is applied on the left of the &&, so the language is updated even when no
        // language_changed callback was given.
        if (apply_language_preference(*preferences, sources.system_name()) && sources.language_changed) {
            sources.language_changed();
        }
    }
}

// The Core is taken by value: the coroutine's frame then holds its own copy while the read is
// suspended.
rt::Awaitable<std::optional<contracts::JsonValue>> core_preferences(core::Core core) {
    auto reading = core::read_preferences(core);
    auto preferences = co_await std::move(reading);
    if (!preferences) co_return std::nullopt;
    co_return contracts::JsonValue(std::move(*preferences));
}

}  // namespace

LanguageWatcher spawn_language_watcher(const rt::Executor& executor, store::ChangeReceiver changes,
                                       LanguageWatchSources sources) {
    auto wake = std::make_shared<rt::Notify>();
    LanguageWatcher watcher;
    // Taken out before sources is moved into the recheck task below. The tick task keeps this bare
    // pointer, so the timers must outlive that task.
    rt::Timers* timers = sources.timers != nullptr ? sources.timers : &rt::system_timers();
    watcher.rechecks = rt::spawn_task(executor, recheck(wake, std::move(sources)));
    watcher.changes = rt::spawn_task(executor, watch_changes(wake, std::move(changes)));
    watcher.ticks = rt::spawn_task(executor, tick(wake, timers));
    return watcher;
}

LanguageWatcher spawn_core_language_watcher(const core::Core& core, std::function<void()> language_changed,
                                            std::function<void(const contracts::JsonValue&)> preferences_read) {
    LanguageWatchSources sources;
    sources.read_preferences = [core] { return core_preferences(core); };
    sources.system_name = [] { return system_language_name(); };
    sources.timers = &core.timers();
    sources.language_changed = std::move(language_changed);
    sources.preferences_read = std::move(preferences_read);
    return spawn_language_watcher(core.runtime().executor, store::subscribe_store_changes(*core.store()),
                                  std::move(sources));
}

}  // namespace quillpost::desktop
