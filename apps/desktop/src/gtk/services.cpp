/*
 * Runs the parts of the GTK shell that sit around its web pages: the menu bar, update dialogs and
 * their timer, display recovery, and toasts that open windows or links. A single Services object,
 * reached through one file-wide pointer, holds the host's callbacks and the running tasks.
 * start_shell_services fills it and then installs the menu, the update schedule and the notifier
 * in that order. Menu actions come back through one handler. The update and toast classes post or
 * wait on the main thread before they touch GTK windows or the shared object. Recovery is a short
 * race between a script's answer and a timer, settled by whichever arrives first.
 */
#include "gtk/services.hpp"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <future>

#include "display_recovery.hpp"
#include "link_opener.hpp"
#include "localization.hpp"
#include "main_thread.hpp"
#include "menu.hpp"
#include "notifications/toast_notifiers.hpp"
#include "quillpost/contracts/support/external_link.hpp"
#include "quillpost/contracts/version.hpp"
#include "quillpost/core/reminders.hpp"
#include "texts.hpp"
#include "updater/update_flow.hpp"

namespace quillpost::desktop {

namespace {

namespace rt = contracts::runtime;

#ifndef QUILLPOST_UPDATE_HOST
#define QUILLPOST_UPDATE_HOST ""
#endif
#ifndef QUILLPOST_UPDATE_PUBLIC_KEY
#define QUILLPOST_UPDATE_PUBLIC_KEY ""
#endif

constexpr std::chrono::seconds kFirstUpdateCheck{15};
// 21,600 seconds is 6 hours. With the first wait of 15 seconds, requests go out at about 15 s,
// 21,615 s, 43,215 s and so on after the schedule starts.
constexpr std::chrono::seconds kUpdateCheckInterval{21'600};

// The job runs after this call has returned, so callers capture by value; a reference to a local
// would dangle.
void on_main_thread(std::function<void()> job) {
    main_thread_jobs().post(std::move(job));
}

// A default value once the main loop has ended.
template <class F>
std::invoke_result_t<F&> wait_on_main_thread(F work) {
    return main_thread_jobs().wait(std::move(work));
}

struct Services {
    ShellServicesHost host;
    // Borrowed, not owned: install_menu gives up its own reference, and the menu bar held by the
    // application keeps the submenu alive. It must therefore be replaced whenever a new bar is
    // set.
    GMenu* program_menu = nullptr;  // the "Quillpost" submenu of the installed menu
    std::string update_label;
    bool update_enabled = true;
    // The scheduled coroutine holds a second reference, so the checker does not depend on this
    // field alone.
    std::shared_ptr<updater::UpdateChecker> checker;
    rt::TaskHandle schedule;
    std::shared_ptr<notifications::DesktopNotifier> notifier;
    notifications::ToastTasks toasts;
    RecoveryState recovery;
};

// Null until start_shell_services runs, then set for the rest of the process: stop_shell_services
// empties members but leaves the object in place. Code that can run before the start has to test
// it.
Services* services = nullptr;

// Goes from label to view to the window around it; needs services to be set. For a widget that is
// in no window, GTK returns the topmost ancestor or the widget itself, hence the type check before
// the cast. Null means the window is not open.
GtkWindow* window_of(std::string_view label) {
    WebKitWebView* view = services->host.find_view(label);
    if (view == nullptr) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// An iconified or hidden window needs the first two calls; presenting then raises it and asks for
// the focus.
void bring_forward(GtkWindow* window) {
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
}

// An information box with OK that nobody waits for, modal to the labelled window when it is open.
void show_message_box(std::string_view label, std::string_view english_message) {
    const std::string message = translate_ui_text(english_message);
    GtkWindow* parent = window_of(label);
    // The message goes in as an argument to "%s", so a percent sign in a translation is shown and
    // not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, parent != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), translate_ui_text(texts::kProductName).c_str());
    // Closing the box through the window manager also emits "response", so the dialog is destroyed
    // however the user leaves it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// ---- The update check ----

class GtkUpdateUi final : public updater::UpdateUi {
  public:
    // Blocks the calling thread until the user answers, which is what makes the by-reference
    // captures valid. With a confirm text, the result is true only for that button; Cancel or
    // closing the dialog gives false. Without one there is just OK, and the result is false.
    bool show_update_dialog(const std::string& message, const std::optional<std::string>& confirm) override {
        return wait_on_main_thread([&] {
            GtkWidget* dialog =
                gtk_message_dialog_new(window_of("main"), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                       confirm ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), translate_ui_text(texts::kUpdatesTitle).c_str());
            if (confirm) {
                gtk_dialog_add_button(GTK_DIALOG(dialog), translate_ui_text(texts::kCancel).c_str(),
                                      GTK_RESPONSE_CANCEL);
                gtk_dialog_add_button(GTK_DIALOG(dialog), confirm->c_str(), GTK_RESPONSE_ACCEPT);
            }
            // Runs a nested main loop, so other main-thread work, including further posted jobs,
            // continues while the dialog is open.
            const int response = gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            return confirm && response == GTK_RESPONSE_ACCEPT;
        });
    }
    void set_update_menu_item(const std::string& text, bool enabled) override {
        on_main_thread([text, enabled] {
            if (services == nullptr) return;
            services->update_label = text;
            services->update_enabled = enabled;
            if (services->program_menu != nullptr) {
                GMenuItem* item = g_menu_item_new(text.c_str(), ("app." + std::string(kUpdatesItem)).c_str());
                // An entry already in a GMenu cannot be edited, so it is taken out and a new one
                // put in its place. Index 2 has to stay the update item's position in the program
                // submenu that build_app_menu lays out; moving the item there means changing both
                // numbers here.
                g_menu_remove(services->program_menu, 2);
                g_menu_insert_item(services->program_menu, 2, item);
                g_object_unref(item);
            }
            // Whether the entry can be clicked belongs to the action, not to the menu item, so the
            // new item alone would not change it.
            GAction* action =
                g_action_map_lookup_action(G_ACTION_MAP(services->host.app), std::string(kUpdatesItem).c_str());
            if (action != nullptr) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
        });
    }
    void before_install() override {
        // Waits instead of posting, so the size is written before the installation goes on. The
        // returned true is not used.
        wait_on_main_thread([] {
            if (services != nullptr && services->host.save_window_size) services->host.save_window_size();
            return true;
        });
    }
    void write_error_line(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

// The checker is taken by value, so the coroutine's frame keeps it alive across the waits. The
// timers are a reference into the Core, so the task has to be let go before the Core is. Requests
// from here pass true; the menu's pass false.
rt::Awaitable<void> schedule_update_check(std::shared_ptr<updater::UpdateChecker> checker, rt::Timers& timers) {
    auto first = timers.sleep_for(kFirstUpdateCheck);
    co_await std::move(first);
    for (;;) {
        (void)checker->request_update_check(true);
        auto next = timers.sleep_for(kUpdateCheckInterval);
        co_await std::move(next);
    }
}

void start_update_schedule(Services& state) {
    const updater::UpdateConfig config{QUILLPOST_UPDATE_HOST, QUILLPOST_UPDATE_PUBLIC_KEY,
                                       std::string(contracts::version())};
    auto pool = state.host.core->runtime().pool;
    // Made before the early return below, because the menu command uses the checker without
    // testing it, even in a build with no automatic checks.
    state.checker = std::make_shared<updater::UpdateChecker>(
        config, std::make_shared<updater::CurlUpdateClient>(),
        std::make_shared<updater::BundleInstaller>(updater::running_bundle(), std::vector<std::string>{}),
        std::make_shared<GtkUpdateUi>(),
        [pool](std::function<void()> job) { boost::asio::post(pool, std::move(job)); });
    // A build that names no update host or key has nothing to check automatically.
    if (config.host.empty() || config.public_key.empty()) return;
    state.schedule = rt::spawn_task(state.host.core->runtime().executor,
                                    schedule_update_check(state.checker, state.host.core->timers()));
}

// ---- Display recovery ----

struct RecoveryRun {
    std::string label;
    bool answered = false;
    guint timeout = 0;
};

// Called by both the script's answer and the time limit; the first call does the work and the
// second returns at once. An empty answer stands for a timeout or a failed script. An accepted
// recovery has to reach finished(), here or on the early exit of start_display_recovery.
void finish_recovery(RecoveryRun* run, std::optional<std::string> answer) {
    if (run->answered) return;
    run->answered = true;
    // Removing the source runs its destroy callback, which gives up the timer's share of the run.
    // The run survives this because the caller still holds the other share.
    if (run->timeout != 0) g_source_remove(run->timeout);
    run->timeout = 0;
    const std::string_view outcome = recovery_outcome(answer);
    write_recovery_log(services->host.log_folder, run->label, outcome, contracts::system_clock());
    if (const auto dialog = recovery_dialog(outcome)) show_message_box(run->label, *dialog);
    services->recovery.finished();
}

void start_display_recovery() {
    switch (services->recovery.start(contracts::system_clock())) {
        case RecoveryStart::Running:
            return;
        case RecoveryStart::Limited:
            show_message_box("main", texts::kDisplayNotRestored);
            return;
        case RecoveryStart::Accepted:
            break;
    }
    // Recovery acts on the window that has the focus. If none of the labelled windows is active,
    // the target stays empty and the user is told that the display was not restored.
    std::string target;
    for (const auto& label : services->host.labels()) {
        GtkWindow* window = window_of(label);
        if (window != nullptr && gtk_window_is_active(window)) {
            target = label;
            break;
        }
    }
    WebKitWebView* view = target.empty() ? nullptr : services->host.find_view(target);
    if (view == nullptr) {
        show_message_box("main", texts::kDisplayNotRestored);
        services->recovery.finished();
        return;
    }
    // Shared by the answer and the time limit; whichever comes second finds it answered and frees it.
    auto* run = new RecoveryRun{target, false, 0};
    // One share for the timer and one for the script callback. If the script answers first,
    // removing the timer takes the count from 2 to 1 and the end of the script callback takes it
    // to 0. If the timer fires first, the late script callback does the last release. A plain int
    // is enough because both run on the main thread.
    auto* owners = new int(2);
    const auto release = [](RecoveryRun* r, int* count) {
        if (--*count == 0) {
            delete r;
            delete count;
        }
    };
    // Carries the shares through GLib's untyped data pointer. The release lambda captures nothing,
    // so it converts to the plain function pointer stored here.
    struct Pending {
        RecoveryRun* run;
        int* owners;
        void (*release)(RecoveryRun*, int*);
    };
    run->timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kRecoveryAnswerLimit).count()),
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            // The source ends itself through the return value below; clearing the id keeps
            // finish_recovery from removing it as well.
            pending->run->timeout = 0;
            finish_recovery(pending->run, std::nullopt);
            return G_SOURCE_REMOVE;
        },
        new Pending{run, owners, release},
        [](gpointer data) {
            // GLib calls this whether the timer fired or was removed early, so the timer's share
            // is given up exactly once on either path.
            auto* pending = static_cast<Pending*>(data);
            pending->release(pending->run, pending->owners);
            delete pending;
        });
    const std::string script(kRestoreScript);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            std::optional<std::string> answer;
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                // The answer is JSON text, so a script result of the string ok arrives with its
                // quotation marks. A failed script, or a value with no JSON form, leaves the
                // answer empty, the same as a timeout.
                if (gchar* json = jsc_value_to_json(value, 0)) {
                    answer = json;
                    g_free(json);
                }
                g_object_unref(value);
            }
            if (services != nullptr) finish_recovery(pending->run, std::move(answer));
            pending->release(pending->run, pending->owners);
            delete pending;
        },
        new Pending{run, owners, release});
}

// ---- The menu ----

void handle_menu_event(GSimpleAction* action, GVariant*, gpointer) {
    // Every menu action shares this handler, and the action's name is the item's id. Commands
    // known to menu_command return from the switch; the remaining ids act on the active window or
    // the application.
    const std::string_view id = g_action_get_name(G_ACTION(action));
    switch (menu_command(id)) {
        case MenuCommand::Settings:
            services->host.open_window(settings_window_spec());
            return;
        case MenuCommand::Accounts:
            services->host.open_window(accounts_window_spec(std::nullopt));
            return;
        case MenuCommand::CheckForUpdates:
            (void)services->checker->request_update_check(false);
            return;
        case MenuCommand::RestoreDisplay:
            start_display_recovery();
            return;
        case MenuCommand::None:
            break;
    }
    GtkWindow* active = gtk_application_get_active_window(services->host.app);
    WebKitWebView* view = nullptr;
    // A shell window has the web view as its direct child. For a dialog the test fails, the view
    // stays null and the editing commands do nothing.
    if (active != nullptr && WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(active))))
        view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(active)));
    const auto edit = [&](const char* command) {
        if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
    };
    if (id == "quit") {
        // Quitting does not send the windows a delete event; the main window's size is saved by
        // the application's shutdown handler instead.
        g_application_quit(G_APPLICATION(services->host.app));
    } else if (id == "close-window") {
        // Behaves like the window's close button, so the main window's delete handler still runs
        // and saves its size.
        if (active != nullptr) gtk_window_close(active);
    } else if (id == "undo") {
        edit(WEBKIT_EDITING_COMMAND_UNDO);
    } else if (id == "redo") {
        edit(WEBKIT_EDITING_COMMAND_REDO);
    } else if (id == "cut") {
        edit(WEBKIT_EDITING_COMMAND_CUT);
    } else if (id == "copy") {
        edit(WEBKIT_EDITING_COMMAND_COPY);
    } else if (id == "paste") {
        edit(WEBKIT_EDITING_COMMAND_PASTE);
    } else if (id == "select-all") {
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    } else if (id == "minimize") {
        if (active != nullptr) gtk_window_iconify(active);
    } else if (id == "fullscreen") {
        if (active != nullptr) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(active));
            if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
                gtk_window_unfullscreen(active);
            else
                gtk_window_fullscreen(active);
        }
    } else if (id == "about") {
        // A build without its own update feed is kept current by the system's packages: say so where the user looks.
        const std::string comments =
            std::string_view(QUILLPOST_UPDATE_HOST).empty() ? translate_ui_text(texts::kUpdatesByDistribution) : "";
        // The temporary strings live until this whole call ends, long enough for the dialog to
        // copy them. The last nullptr ends the property list.
        gtk_show_about_dialog(active, "program-name", std::string(texts::kProductName).c_str(), "version",
                              std::string(contracts::version()).c_str(), "comments",
                              comments.empty() ? nullptr : comments.c_str(), nullptr);
    }
}

// The first call also creates the actions and accelerators. They stay on the application, so a
// rebuild replaces only the labels and the menu model.
void install_menu(Services& state, bool first) {
    GMenu* bar = g_menu_new();
    for (const auto& submenu : build_app_menu()) {
        GMenu* items = g_menu_new();
        for (const auto& item : submenu.items) {
            // Actions are added under the bare id, but menus and accelerators address the
            // application's actions with a prefix: "quit" is activated as "app.quit".
            const std::string action = "app." + item.id;
            const bool updates = item.id == kUpdatesItem;
            // A rebuild shows the update item as at rest.
            g_menu_append(items, updates ? translate_ui_text(texts::kCheckForUpdates).c_str() : item.label.c_str(),
                          action.c_str());
            if (first) {
                GSimpleAction* simple = g_simple_action_new(item.id.c_str(), nullptr);
                g_signal_connect(simple, "activate", G_CALLBACK(handle_menu_event), nullptr);
                g_action_map_add_action(G_ACTION_MAP(state.host.app), G_ACTION(simple));
                g_object_unref(simple);
                if (item.accelerator) {
                    const char* accelerators[] = {item.accelerator->c_str(), nullptr};
                    gtk_application_set_accels_for_action(state.host.app, action.c_str(), accelerators);
                }
            }
        }
        g_menu_append_submenu(bar, submenu.title.c_str(), G_MENU_MODEL(items));
        if (submenu.title == texts::kProductName) state.program_menu = items;
        g_object_unref(items);
    }
    // The application takes its own reference and drops the previous bar, which is why
    // program_menu was already pointed at the new submenu above.
    gtk_application_set_menubar(state.host.app, G_MENU_MODEL(bar));
    g_object_unref(bar);
    if (!first) {
        GAction* updates = g_action_map_lookup_action(G_ACTION_MAP(state.host.app), std::string(kUpdatesItem).c_str());
        // While a check runs the item keeps its state; otherwise it is at rest.
        if (updates != nullptr && !(state.checker && state.checker->running()))
            g_simple_action_set_enabled(G_SIMPLE_ACTION(updates), TRUE);
    }
    // Titles are set again only on windows that are open; for a closed one the lookup gives null
    // and it is passed over.
    for (const auto& [label, title] :
         {std::pair{"settings", texts::kSettingsWindowTitle}, std::pair{"accounts", texts::kAccountsWindowTitle}}) {
        if (GtkWindow* window = window_of(label)) gtk_window_set_title(window, translate_ui_text(title).c_str());
    }
}

// ---- The notifications ----

class GtkToastWindows final : public notifications::ToastWindows {
  public:
    // The arguments are copied into the job because the caller may have returned by the time it
    // runs.
    void open_message(std::int64_t message_id, const std::string& theme, const std::string& folder) override {
        on_main_thread([message_id, theme, folder] {
            if (services == nullptr) return;
            // The theme and the folder are checked before they reach the window's address.
            if (auto spec = message_window_spec(std::to_string(message_id), theme, folder)) {
                services->host.open_window(*spec);
            } else {
                notifications::emit_toast_event(*services->host.hub, texts::kMessageNotOpened, texts::kTryMessageAgain);
            }
        });
    }
    void bring_main_forward() override {
        on_main_thread([] {
            if (services == nullptr) return;
            if (GtkWindow* main = window_of("main")) bring_forward(main);
        });
    }
    // Runs on the caller's thread. The link has to pass both checks, and what is launched is the
    // checked href, not the text that came in. GLib's own error is freed and replaced by one
    // general message for the user.
    std::expected<void, contracts::UserText> open_external(const std::string& url) override {
        auto checked = contracts::check_external_link(url);
        if (!checked) return std::unexpected(contracts::user_text_of(checked.error()));
        if (!is_launchable_link(checked->href())) return std::unexpected(contracts::UserText(texts::kLinkNotOpened));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(checked->href().c_str(), nullptr, &error)) return {};
        if (error != nullptr) g_error_free(error);
        return std::unexpected(contracts::UserText(texts::kLinkNotOpened));
    }
};

void start_notifications(Services& state) {
    state.notifier =
        notifications::make_libnotify_notifier(std::string(texts::kProductName), std::string(kApplicationId));
    notifications::ToastContext context{*state.host.core,
                                        state.notifier,
                                        std::make_shared<GtkToastWindows>(),
                                        state.host.hub,
                                        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                                        core::local_time_zone()};
    state.toasts = notifications::start_mail_notifications(context);
}

}  // namespace

// Main thread only, with a host whose Core has started, since the Core is used without a test. The
// pointer and the host are set before install_menu, which looks up windows through them. Control
// does not return to the main loop in between, so no menu command can arrive before the checker
// exists. Later calls do nothing, even after a stop.
void start_shell_services(ShellServicesHost host) {
    if (services != nullptr) return;
    services = new Services{};
    services->host = std::move(host);
    install_menu(*services, true);
    start_update_schedule(*services);
    start_notifications(*services);
}

void rebuild_app_menu() {
    // A language change can be reported before the services have started; the first install then
    // builds the menu in the current language anyway.
    if (services != nullptr) install_menu(*services, false);
}

// Has to run before the Core is stopped, because the notification tasks and the schedule work on
// it. Calling it twice, or without a start, is harmless.
void stop_shell_services() {
    if (services == nullptr) return;
    services->toasts = {};
    services->notifier = nullptr;
    services->schedule = {};
    // The checker may still run on the pool; it stays until the process ends.
    services->program_menu = nullptr;
}

// Hands out a shared reference, so a caller that passes it to a pool thread keeps the notifier
// alive even if the services stop meanwhile.
std::shared_ptr<notifications::DesktopNotifier> shell_notifier() {
    return services != nullptr ? services->notifier : nullptr;
}

}  // namespace quillpost::desktop
