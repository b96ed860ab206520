#pragma once
// Keeps the language of the shell's own texts current while the program runs: the preference is read again at
// once, every 30 seconds (the system's language may change while the preference is "system") and after every
// change of the settings; when the chosen language changes, the shell is told so that it can rebuild what it shows
// in the old language. Brings in Boost.Asio.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::core {
class Core;
}

namespace quillpost::desktop {

inline constexpr std::chrono::seconds kLanguageRecheckPeriod{30};

struct LanguageWatchSources {
    // The preference object; none when it could not be read (the language then stays as it is).
    std::function<contracts::runtime::Awaitable<std::optional<contracts::JsonValue>>()> read_preferences;
    // The system's UI language name, asked at every re-check.
    std::function<std::string()> system_name;
    contracts::runtime::Timers* timers = nullptr;
    // Called from the watcher's task after the current language changed; hands its work to the main thread.
    std::function<void()> language_changed;
    // Called from the watcher's task with every preference object read (at once, on each re-check and after each
    // settings change), for the shell's other followers of the preferences (the theme of its own widgets).
    std::function<void(const contracts::JsonValue&)> preferences_read;
};

// The watcher's tasks; destroying it stops them.
struct LanguageWatcher {
    contracts::runtime::TaskHandle ticks;
    contracts::runtime::TaskHandle changes;
    contracts::runtime::TaskHandle rechecks;
};

[[nodiscard]] LanguageWatcher spawn_language_watcher(const contracts::runtime::Executor& executor,
                                                     store::ChangeReceiver changes, LanguageWatchSources sources);

// The watcher over the Core's preferences and store changes, with the system's language from the environment.
[[nodiscard]] LanguageWatcher spawn_core_language_watcher(
    const core::Core& core, std::function<void()> language_changed,
    std::function<void(const contracts::JsonValue&)> preferences_read = {});

}  // namespace quillpost::desktop
