#include "gtk/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "agent_commands.hpp"
#include "asset_server.hpp"
#include "automation_ai.hpp"
#include "automation_drive.hpp"
#include "automation_mail.hpp"
#include "automation_sign_in.hpp"
#include "bridge.hpp"
#include "file_dialog.hpp"
#include "gtk/file_chooser.hpp"
#include "gtk/services.hpp"
#include "language_watcher.hpp"
#include "link_opener.hpp"
#include "links.hpp"
#include "localization.hpp"
#include "main_thread.hpp"
#include "output_lines.hpp"
#include "private_files.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/folder_lock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/support/external_link.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/version.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/configuration_exchange.hpp"
#include "quillpost/core/configuration_workers.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/local_ai_setup.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/core/shared_accounts.hpp"
#include "quillpost/ipc/command_catalogue.hpp"
#include "quillpost/ipc/command_registry.hpp"
#include "quillpost/ipc/dispatcher.hpp"
#include "quillpost/ipc/event_hub.hpp"
#include "quillpost/ipc/forwarders.hpp"
#include "quillpost/ipc/managed_state.hpp"
#include "painting.hpp"
#include "regional.hpp"
#include "shell_commands.hpp"
#include "start_obstacles.hpp"
#include "start_trace.hpp"
#include "texts.hpp"
#include "web_sandbox.hpp"
#include "window_size.hpp"
#include "windows.hpp"

namespace quillpost::desktop {

namespace {

namespace asio = boost::asio;

// The runtime beside the GTK loop: one thread runs the Core's tasks, a pool its blocking work. The pool outlives
// the task loop: what the loop still holds when it goes (a task's frame, a strand over the pool) is destroyed
// while the pool it refers to is still there.
struct Runtime {
    asio::thread_pool pool{4};
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};

    ~Runtime() {
        guard.reset();
        io.stop();
        if (thread.joinable()) thread.join();
        pool.join();
    }
};

struct PageEvents;

struct ShellWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageEvents> events;
    WindowSpec spec;  // its title is shown again in a new language
};

struct Shell {
    ShellOptions options;
    // A test's model manifest, hub and CA (automation only); before the Core, which refers to the manifest text.
    AutomationAi automation_ai;
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    // Whether the web processes run in WebKit's sandbox; the log, opened with the Core, says so when they do not.
    bool web_sandbox = false;
    std::unique_ptr<Runtime> runtime;
    std::optional<core::Core> core;
    // The files the user chose in this run's file dialogs: the only ones the Core reads.
    std::shared_ptr<core::ChosenFileSet> chosen_files = std::make_shared<core::ChosenFileSet>();
    std::optional<LanguageWatcher> language_watcher;
    // The desktop's preference for dark widgets as the program found it, to go back to when the theme follows the
    // desktop again; none until the theme preference was first read.
    std::optional<gboolean> desktop_prefers_dark;
    std::shared_ptr<ipc::ManagedState> states = std::make_shared<ipc::ManagedState>();
    std::optional<ipc::Dispatcher> dispatcher;
    // Beside the dispatcher: the typed description of every command and event, and the records they name.
    std::optional<ipc::BridgeCatalogue> catalogue;
    std::shared_ptr<ipc::EventHub> hub = std::make_shared<ipc::EventHub>();
    std::optional<ipc::EventForwarders> forwarders;
    std::unique_ptr<TrackedSize> tracked;
    std::map<std::string, ShellWindow, std::less<>> windows;
    contracts::Mutex route_mutex;
    // A link to open once its window can: set from the link handler, taken on the main loop.
    std::optional<Route> pending_route QUILLPOST_GUARDED_BY(route_mutex);
    std::string start_regional_script;
    // This run's agent access, or the reason it does not run: agent access never stops the program.
    std::shared_ptr<agents::AgentBridgeState> agent_bridge;
    bool started = false;
    // While the Core starts, the main window's page already loads: its requests wait here (window label, request
    // text), to be handled in order once the Core is there, and so do the drive sign-in's returns, which need it.
    bool core_starting = false;
    std::vector<std::pair<std::string, std::string>> waiting_requests;
    std::vector<std::string> waiting_links;
    // Opens the store and starts the Core (and the agent access on it) beside the main loop, which meanwhile shows
    // the main window and lets its web process start. Until it hands over to the main loop, only it touches the
    // Core, the runtime, the dispatcher and the forwarders; joined before they are taken down.
    std::thread core_start;
    // The program's status once its loop ends: kStartRefused after a start that could not go on.
    int exit_status = 0;
};

Shell* the_shell = nullptr;

// The exit status of a program that could not start (as of one whose build failed).
constexpr int kStartRefused = 101;

std::string label_of(WebKitWebView* view) {
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "quillpost-label"));
    return label != nullptr ? label : "";
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Runs `job` on the GTK main thread; dropped once its loop has ended.
void on_main_thread(std::function<void()> job) {
    main_thread_jobs().post(std::move(job));
}

// ---- The page scheme ----

void serve_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_page_path(embedded_assets(), path != nullptr ? path : "/");
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page asset unavailable");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (served->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- The bridge ----

// Hands a script to the window labelled `label`, if it is still open, on the main thread.
void run_script_in(std::string label, std::string script) {
    on_main_thread([label = std::move(label), script = std::move(script)] {
        if (the_shell == nullptr) return;
        if (const auto found = the_shell->windows.find(label); found != the_shell->windows.end()) {
            run_script(found->second.view, script);
        }
    });
}

// A window's page as a receiver of the bridge's events. Delivery never waits for the main thread.
struct PageEvents final : ipc::EventWindow {
    explicit PageEvents(std::string window_label) : label(std::move(window_label)) {}
    [[nodiscard]] bool listens(std::string_view) const override { return true; }
    [[nodiscard]] std::expected<void, ipc::EmitError> deliver(std::string_view name,
                                                              std::string_view payload_json) override {
        run_script_in(label, event_script(name, payload_json));
        return {};
    }
    std::string label;
};

// Waits on this thread for an operation run on the runtime.
template <class T>
contracts::runtime::Awaitable<void> fulfil(std::promise<T>* promise, contracts::runtime::Awaitable<T> operation) {
    auto value = co_await std::move(operation);
    promise->set_value(std::move(value));
}

template <class T>
T block_on(asio::io_context& io, contracts::runtime::Awaitable<T> operation) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(io, fulfil(&promise, std::move(operation)), [&promise](std::exception_ptr failure) {
        if (failure) promise.set_exception(failure);
    });
    return future.get();
}

contracts::runtime::Awaitable<int> stop_core_task(core::Core core) {
    co_await core::stop_core(std::move(core));
    co_return 0;
}

std::optional<contracts::Text> open_window_from_page(const contracts::JsonValue& args);
void choose_files_for_page(WebKitWebView* view, std::uint64_t id, const contracts::JsonValue& args);

void handle_bridge_request(WebKitWebView* view, const std::string& text);

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    // A page other than the program's own (a window led elsewhere) gets no answer at all.
    const gchar* page = webkit_web_view_get_uri(view);
    if (page == nullptr || !accepts_bridge_calls_from(page)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string request(text);
    g_free(text);
    if (start_traced()) {
        if (auto parsed = parse_bridge_request(request)) trace_start_request("request", parsed->command);
    }
    if (the_shell->core_starting) {
        the_shell->waiting_requests.emplace_back(label_of(view), std::move(request));
        return;
    }
    handle_bridge_request(view, request);
}

void handle_bridge_request(WebKitWebView* view, const std::string& text) {
    Shell& shell = *the_shell;
    auto request = parse_bridge_request(text);
    if (!request) return;
    std::string label = label_of(view);
    const std::uint64_t id = request->id;
    // The window requests of the page are the shell's own, not commands of the back end.
    if (request->command == kOpenWindowRequest) {
        auto failed = open_window_from_page(request->args);
        const ipc::Answer answer = failed ? ipc::reject(contracts::protocol_core_error(*failed)) : ipc::resolve_null();
        run_script(view, answer_script(id, answer));
        return;
    }
    if (request->command == kChooseFilesRequest) {
        choose_files_for_page(view, id, request->args);
        return;
    }
    if (request->command == kReminderFallbackCommand) {
        // Asking the notification service waits on the session bus: never on this thread.
        if (!shell.runtime) return;
        asio::post(shell.runtime->pool, [notifier = shell_notifier(), label = std::move(label), id]() mutable {
            run_script_in(std::move(label), answer_script(id, reminder_fallback_answer(notifier.get())));
        });
        return;
    }
    if (!shell.dispatcher) return;
    std::string window = label;
    std::string traced = start_traced() ? request->command : std::string();
    ipc::dispatch_or_refuse(
        *shell.dispatcher,
        ipc::Invoke{std::move(request->command), ipc::Payload(std::move(request->args)),
                    [label = std::move(label), id, traced = std::move(traced)](ipc::Answer answer) mutable {
                        if (!traced.empty()) trace_start_request("answer", traced);
                        run_script_in(std::move(label), answer_script(id, answer));
                    },
                    std::move(window)});
}

// ---- Navigation ----

[[nodiscard]] std::expected<void, std::string> launch_uri(const std::string& url) {
    if (!is_launchable_link(url)) return std::unexpected(std::string(texts::kLinkNotOpened));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
}

// A link of the page that leaves the application: checked, then opened by the system; a refusal or failure is told
// to the page beside the link.
void open_outside(WebKitWebView* view, const std::string& url) {
    auto checked = contracts::check_external_link(url);
    if (!checked) {
        run_script(view, message_link_error_script(url, contracts::user_text_of(checked.error())));
        return;
    }
    if (auto opened = launch_uri(checked->href()); !opened) {
        run_script(view, message_link_error_script(checked->href(), texts::kLinkNotOpened));
    }
}

struct GtkShellHost final : ShellHost {
    [[nodiscard]] bool open_external(const std::string& url) override {
        return start_link_handler(std::string(kLinkHandlerProgram), url);
    }
};

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string url = webkit_uri_request_get_uri(request);
    const std::string label = label_of(view);
    // A new window asked for by the page (target _blank) never opens inside: outside links go to the system.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        if (guard_message_navigation("main", url) == Navigation::OpenOutside) open_outside(view, url);
        return TRUE;
    }
    switch (guard_message_navigation(label, url)) {
        case Navigation::Allow:
            return FALSE;
        case Navigation::OpenOutside:
            webkit_policy_decision_ignore(decision);
            open_outside(view, url);
            return TRUE;
        case Navigation::Refuse:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (start_traced() && label_of(view) == "main") {
        static constexpr std::string_view kEvents[] = {"page load started", "page load redirected",
                                                       "page load committed", "page load finished"};
        if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) trace_start(kEvents[event]);
    }
    if (event == WEBKIT_LOAD_FINISHED) run_script(view, inject_regional_settings());
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    run_script(static_cast<WebKitWebView*>(data), inject_regional_settings());
    return FALSE;
}

// ---- Windows ----

WebKitWebView* make_view(Shell& shell, const std::string& label) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* regional =
        webkit_user_script_new(shell.start_regional_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, regional);
    webkit_user_script_unref(regional);
    // The page learns which window it is in: a composer of its own window closes it when its work is done, the same
    // page shown in the main window does not. Labels are letters, digits and hyphens only.
    const std::string own_label = "window.__quillpostWindowLabel = '" + label + "';";
    WebKitUserScript* labelled = webkit_user_script_new(own_label.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, labelled);
    webkit_user_script_unref(labelled);
    // Under automation the settings, accounts, jobs, compose and message windows are driven too: agent access and
    // accounts are managed from there only, a message is written and sent in a window of its own, which closes
    // itself, and one is read in a window of its own with the keyboard alone.
    const bool driven = label == "main" || label == "settings" || label == "accounts" || label == "jobs" ||
                        label.starts_with("compose-") || is_message_window_label(label);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                              "user-content-manager", manager, "is-controlled-by-automation",
                                              shell.options.automation && driven, nullptr));
    g_object_unref(manager);
    g_object_set_data_full(G_OBJECT(view), "quillpost-label", g_strdup(label.c_str()), g_free);
    const std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), view);
    webkit_user_content_manager_register_script_message_handler(manager, std::string(kBridgeHandlerName).c_str());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    return view;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    if (const auto found = the_shell->windows.find(*label); found != the_shell->windows.end()) {
        the_shell->hub->remove_window(found->second.events.get());
        the_shell->windows.erase(found);
    }
    delete label;
}

gboolean on_main_configure(GtkWidget* widget, GdkEvent*, gpointer) {
    Shell& shell = *the_shell;
    if (!shell.tracked) return FALSE;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    const GdkWindowState state = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    // GTK reports logical pixels already.
    shell.tracked->resized(SavedSize{static_cast<double>(width), static_cast<double>(height)},
                           (state & GDK_WINDOW_STATE_MAXIMIZED) != 0, (state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    return FALSE;
}

// A page closes its own window (a composer after its message was sent, discarded or saved and closed).
void on_page_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
    if (the_shell->tracked) the_shell->tracked->save();
    return FALSE;
}

// The title in the current language, its arguments translated as well.
std::string window_title(const WindowSpec& spec) {
    if (spec.title_args.empty()) return translate_ui_text(spec.title);
    std::vector<std::string> args;
    for (const auto& arg : spec.title_args) args.push_back(translate_ui_text(arg));
    return format_ui_text(spec.title, args);
}

// The page's first colour, as index.html's inline style gives it: the window and the view paint it from the start,
// so the window is never grey while the page loads.
constexpr GdkRGBA kPageBackgroundLight{1.0, 1.0, 1.0, 1.0};                            // #ffffff
constexpr GdkRGBA kPageBackgroundDark{30.0 / 255.0, 30.0 / 255.0, 30.0 / 255.0, 1.0};  // #1e1e1e

GdkRGBA page_background() {
    gboolean dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    }
    return dark ? kPageBackgroundDark : kPageBackgroundLight;
}

// The window's background is also what its menu bar is drawn on: painted again, through the same style provider,
// when the theme changes.
void paint_window_background(GtkWidget* window) {
    const GdkRGBA colour = page_background();
    gchar* text = gdk_rgba_to_string(&colour);
    const std::string rule = std::string("window { background-color: ") + text + "; }";
    g_free(text);
    static constexpr const char* kProviderKey = "quillpost-background";
    auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kProviderKey));
    if (css == nullptr) {
        css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_set_data_full(G_OBJECT(window), kProviderKey, css, g_object_unref);
    }
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
}

void paint_view_background(WebKitWebView* view, bool automation) {
    const GdkRGBA colour = page_background();
    webkit_web_view_set_background_color(view, &colour);
    if (!automation) return;
    // A test reads the colour the view held when its page began to load, to hold it against the page's own.
    GdkRGBA held{};
    webkit_web_view_get_background_color(view, &held);
    gchar* held_text = gdk_rgba_to_string(&held);
    const std::string script = std::string("window.__quillpostViewBackground = '") + held_text + "';";
    g_free(held_text);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
    webkit_user_script_unref(user_script);
}

// The shell's own widgets (the menu bar, the scroll bars GTK draws) in the theme the pages are drawn in: dark or
// light as chosen, or the desktop's own choice when the pages follow the desktop. GTK keeps one such choice for the
// whole program, as the pages share one theme setting.
void follow_theme_preference(Shell& shell, std::string_view theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if (!shell.desktop_prefers_dark) shell.desktop_prefers_dark = now;
    const gboolean dark = theme == "dark" ? TRUE : theme == "light" ? FALSE : *shell.desktop_prefers_dark;
    if (dark == now) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    const GdkRGBA colour = page_background();
    for (auto& [label, window] : shell.windows) {
        paint_window_background(GTK_WIDGET(window.window));
        webkit_web_view_set_background_color(window.view, &colour);
    }
}

ShellWindow open_window(Shell& shell, const WindowSpec& spec) {
    if (const auto found = shell.windows.find(spec.label); found != shell.windows.end()) {
        gtk_window_deiconify(found->second.window);
        gtk_widget_show(GTK_WIDGET(found->second.window));
        gtk_window_present(found->second.window);
        if (spec.account) {
            auto payload = contracts::json::write_page_json(*spec.account);
            if (payload) run_script(found->second.view, event_script(kSelectAccountEvent, *payload));
        }
        if (spec.add_account) run_script(found->second.view, event_script(kAddAccountEvent, "null"));
        return found->second;
    }
    // The view first, and its page asked for at once: its web process starts while the window is built around it.
    WebKitWebView* view = make_view(shell, spec.label);
    if (spec.label == "main") trace_start("main view made");
    paint_view_background(view, shell.options.automation);
    webkit_web_view_load_uri(view, page_url(spec.address).c_str());
    if (spec.label == "main") trace_start("main page asked");
    GtkWidget* window = gtk_application_window_new(shell.app);
    const std::string title = window_title(spec);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    GdkGeometry geometry{};
    geometry.min_width = spec.minimum_width;
    geometry.min_height = spec.minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    paint_window_background(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), new std::string(spec.label));
    if (spec.label != "main") g_signal_connect(view, "close", G_CALLBACK(on_page_close), window);
    ShellWindow created{GTK_WINDOW(window), view, std::make_shared<PageEvents>(spec.label), spec};
    shell.windows.emplace(spec.label, created);
    shell.hub->add_window(created.events);
    return created;
}

// A window opened on request comes forward with the keyboard's focus, as a window the user asked for does; without
// a window manager (a test's X server) nothing else would give it the focus.
void show_window(const ShellWindow& shown) {
    gtk_widget_show_all(GTK_WIDGET(shown.window));
    gtk_window_present(shown.window);
}

// Each frame of the main window whose page moved (the first one, and the one after the menu bar came) tells where
// the page sits in it, for a bench that reads the screen.
gboolean trace_page_place(GtkWidget*, cairo_t*, gpointer view) {
    static GtkAllocation last{-1, -1, -1, -1};
    GtkAllocation area{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &area);
    if (area.x == last.x && area.y == last.y && area.width == last.width && area.height == last.height) return FALSE;
    last = area;
    trace_start("main window drawn, page at " + std::to_string(area.x) + " " + std::to_string(area.y) + " " +
                std::to_string(area.width) + " " + std::to_string(area.height));
    return FALSE;
}

void open_main_window(Shell& shell) {
    ShellWindow main = open_window(shell, main_window_spec());
    const auto saved = read_window_size(shell.options.config_dir / kWindowSizeFileName);
    // The work area leaves out panels and docks: a first window as large as the whole screen would hide under them.
    std::optional<SavedSize> monitor;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (primary == nullptr && display != nullptr) primary = gdk_display_get_monitor(display, 0);
    if (primary != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(primary, &area);
        if (area.width > 0 && area.height > 0)
            monitor = SavedSize{static_cast<double>(area.width), static_cast<double>(area.height)};
    }
    SavedSize initial{kDefaultWidth, kDefaultHeight};
    // The saved size, or the default one, each side at most the work area's.
    if (auto size = restored_size(saved.value_or(initial), monitor)) {
        initial = *size;
        gtk_window_set_default_size(main.window, static_cast<int>(size->width), static_cast<int>(size->height));
    }
    shell.tracked = std::make_unique<TrackedSize>(shell.options.config_dir / kWindowSizeFileName, initial);
    g_signal_connect(main.window, "configure-event", G_CALLBACK(on_main_configure), nullptr);
    g_signal_connect(main.window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
    gtk_widget_show_all(GTK_WIDGET(main.window));
    trace_start("main window shown");
    if (start_traced()) g_signal_connect(main.window, "draw", G_CALLBACK(trace_page_place), main.view);
}

// A message route opens the message's window once the main window is there; an appointment route waits for the
// calendar.
void deliver_pending_route(Shell& shell) {
    std::optional<Route> route;
    {
        contracts::MutexLock lock(shell.route_mutex);
        if (!shell.pending_route || shell.pending_route->kind != Route::Kind::Message) return;
        route = std::exchange(shell.pending_route, std::nullopt);
    }
    if (auto spec = message_window_spec(std::to_string(route->id.value()), "system")) {
        show_window(open_window(shell, *spec));
    }
}

// A random identifier in the form of a version 4 UUID, drawn from the process's random source.
std::string random_window_id() {
    std::array<std::byte, 16> bytes{};
    contracts::system_random().fill(bytes);
    bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};
    bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        const auto value = std::to_integer<unsigned>(bytes[i]);
        id += kDigits[value >> 4];
        id += kDigits[value & 0x0f];
    }
    return id;
}

std::optional<contracts::Text> open_window_from_page(const contracts::JsonValue& args) {
    // Every compose window is a new one, named by a random identifier.
    const std::string window_id = random_window_id();
    auto spec = window_request_spec(args, window_id);
    if (!spec) return spec.error();
    show_window(open_window(*the_shell, *spec));
    return std::nullopt;
}

// The native file dialog for the page; under automation the paths a test put in QUILLPOST_AUTOMATION_FILES (or,
// for a folder, QUILLPOST_AUTOMATION_FOLDER) are taken as the user's choice, since a test cannot click a dialog.
void choose_files_for_page(WebKitWebView* view, std::uint64_t id, const contracts::JsonValue& args) {
    auto spec = file_dialog_request(args);
    if (!spec) {
        run_script(view, answer_script(id, ipc::reject(contracts::protocol_core_error(spec.error()))));
        return;
    }
    auto answer = [view, id, spec = *spec](std::vector<std::string> paths) {
        if (the_shell == nullptr) return;
        // The window may have closed while the dialog was open.
        for (const auto& [label, window] : the_shell->windows) {
            if (window.view != view) continue;
            auto chosen = take_chosen_paths(spec, paths, *the_shell->chosen_files);
            run_script(view, answer_script(id, ipc::resolve(std::move(chosen))));
            return;
        }
    };
    if (the_shell->options.automation) {
        const char* given = std::getenv(spec->folder ? "QUILLPOST_AUTOMATION_FOLDER" : "QUILLPOST_AUTOMATION_FILES");
        answer(paths_from_lines(given != nullptr ? given : ""));
        return;
    }
    auto* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    show_file_chooser(parent, *spec, std::move(answer));
}

// Shows the windows' titles in the language just chosen.
void retitle_windows(Shell& shell) {
    for (auto& [label, window] : shell.windows) {
        const std::string title = window_title(window.spec);
        gtk_window_set_title(window.window, title.c_str());
    }
}

// ---- Automation (tests only) ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    const auto found = the_shell->windows.find("main");
    return found != the_shell->windows.end() ? found->second.view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(texts::kProductName).c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

gboolean on_view_close(WebKitWebView*, gpointer) {
    // The end of an automation session closes the main window: quit, so no process is left behind.
    g_application_quit(G_APPLICATION(the_shell->app));
    return TRUE;
}

// ---- Start-up ----

void route_incoming_link(Shell& shell, const std::string& link);

std::optional<std::string> start_core(Shell& shell) {
    // Beside display recovery's log: what failed (a sync, an update), never what the user wrote or who to.
    contracts::open_program_log(shell.options.data_dir / "logs", contracts::system_clock());
    contracts::log_event("program", "started " + std::string(contracts::version()));
    log_web_sandbox(shell.web_sandbox);
    shell.runtime = std::make_unique<Runtime>();
    core::CoreRuntime where{shell.runtime->pool.get_executor(), shell.runtime->io.get_executor(), nullptr};
    core::CoreServices services;
    // Passwords live in the user's keyring; without one, saving a password fails and the program still runs.
    services.vault = core::secret_service_vault();
    services.make_sync = core::scheduler_sync_factory(where);
    services.chosen_files = shell.chosen_files;
    // The sign-in's answer in the browser speaks the language of the shell's own texts.
    services.translate = [](contracts::Text text) { return translate_ui_text(text); };
    services.local_ai = std::make_shared<core::LocalAiSetup>();
    services.local_ai->runtime_dir = shell.options.ai_runtime_dir;
    auto automation_ai =
        read_automation_ai(shell.options.automation, [](const char* name) { return std::getenv(name); });
    if (!automation_ai) return automation_ai.error();
    shell.automation_ai = std::move(*automation_ai);
    apply_automation_ai(shell.automation_ai, *services.local_ai);
    auto automation_mail =
        read_automation_mail(shell.options.automation, [](const char* name) { return std::getenv(name); });
    if (!automation_mail) return automation_mail.error();
    apply_automation_mail(*automation_mail, services);
    auto automation_drive =
        read_automation_drive(shell.options.automation, [](const char* name) { return std::getenv(name); });
    if (!automation_drive) return automation_drive.error();
    apply_automation_drive(*automation_drive, *automation_mail, services, [](std::string link) {
        on_main_thread([link = std::move(link)] {
            if (the_shell == nullptr) return;
            route_incoming_link(*the_shell, link);
            deliver_pending_route(*the_shell);
        });
    });
    auto automation_sign_in =
        read_automation_sign_in(shell.options.automation, [](const char* name) { return std::getenv(name); });
    if (!automation_sign_in) return automation_sign_in.error();
    apply_automation_sign_in(*automation_sign_in, *automation_mail, services);
    auto core = block_on(shell.runtime->io, core::start_core_services(shell.options.data_dir / "profile-default", where,
                                                                      std::move(services)));
    if (!core) return core.error().message;
    trace_start("core started");
    shell.core = std::move(*core);
    (void)shell.states->manage(std::make_shared<core::Core>(*shell.core));
    (void)shell.states->manage<ShellHost>(std::make_shared<GtkShellHost>());
    // The configuration exchange and the shared accounts' sign-ins; each pass does nothing while sharing is off.
    // Kept for the life of the program.
    (void)shell.states->manage(std::make_shared<core::ConfigurationWorkerHandles>(core::start_configuration_workers(
        *shell.core, core::configuration_workers(core::configuration_exchange_pass(), core::shared_accounts_pass()))));
    ipc::CommandRegistry registry;
    if (!ipc::register_all_commands(registry)) return std::string(lines::kCommandsNotRegistered);
    register_shell_commands(registry);
    if (!register_agent_commands(registry)) return std::string(lines::kCommandsNotRegistered);
    shell.dispatcher = ipc::make_dispatcher(std::move(registry), shell.states, shell.runtime->io.get_executor());
    // The commands are described, then the events registered with their payloads, each in its fixed order.
    auto catalogue = ipc::build_bridge_catalogue();
    if (!catalogue) return std::string(lines::kBridgeNotDescribed) + ": " + catalogue.error().identity;
    shell.catalogue.emplace(std::move(*catalogue));
    shell.forwarders = ipc::start_event_forwarders(shell.hub, *shell.core, ipc::core_sync_status_feed(*shell.core));
    shell.language_watcher = spawn_core_language_watcher(
        *shell.core,
        [] {
            on_main_thread([] {
                if (the_shell != nullptr) retitle_windows(*the_shell);
                rebuild_app_menu();
            });
        },
        [](const contracts::JsonValue& preferences) {
            const auto* theme = preferences.find("appearance.theme");
            std::string chosen = theme != nullptr && theme->if_string() != nullptr ? *theme->if_string() : "system";
            on_main_thread([chosen = std::move(chosen)] {
                if (the_shell != nullptr) follow_theme_preference(*the_shell, chosen);
            });
        });
    return std::nullopt;
}

// The agent access server in the profile's "agent-access" folder, on the Core's runtime. A failure leaves mail and
// everything else running; its text stays for the agent settings, which read the state as "runtime".
void start_agent_bridge(Shell& shell) {
    shell.agent_bridge =
        agents::start_agent_bridge(shell.runtime->io.get_executor(), *shell.core,
                                   shell.options.data_dir / "profile-default" / agents::kAgentDirectoryName);
    (void)shell.states->manage(shell.agent_bridge);
}

void choose_start_language(Shell& shell) {
    auto preferences = block_on(shell.runtime->io, core::read_preferences(*shell.core));
    if (preferences)
        (void)apply_language_preference(contracts::JsonValue(std::move(*preferences)), system_language_name());
}

// A link the system handed over (from the command line or a second launch): a message or appointment route, kept
// until its window can open, or the drive sign-in's redirect, completed on the runtime. The sign-in's outcome shows in
// the drive's link status, which the page reads.
void route_incoming_link(Shell& shell, const std::string& link) {
    if (auto route = parse_route_link(link)) {
        contracts::MutexLock lock(shell.route_mutex);
        shell.pending_route = route;
        return;
    }
    if (shell.core_starting) {
        shell.waiting_links.push_back(link);
        return;
    }
    if (shell.core && is_drive_redirect_link(link, shell.core->drive().options().app_scheme)) {
        asio::co_spawn(shell.runtime->io, core::complete_drive_sign_in(*shell.core, link), asio::detached);
    }
}

void take_start_links(Shell& shell) {
    for (const auto& link : shell.options.start_links) {
        if (auto route = parse_route_link(link)) {
            contracts::MutexLock lock(shell.route_mutex);
            shell.pending_route = route;
        }
    }
}

// What the menu, the update check, display recovery and the notifications reach of the shell.
ShellServicesHost services_host(Shell& shell) {
    ShellServicesHost host;
    host.app = shell.app;
    host.core = *shell.core;
    host.hub = shell.hub;
    host.log_folder = shell.options.data_dir / "logs";
    host.find_view = [](std::string_view label) -> WebKitWebView* {
        const auto found = the_shell->windows.find(label);
        return found != the_shell->windows.end() ? found->second.view : nullptr;
    };
    host.labels = [] {
        std::vector<std::string> labels;
        for (const auto& entry : the_shell->windows) labels.push_back(entry.first);
        return labels;
    };
    host.open_window = [](const WindowSpec& spec) { show_window(open_window(*the_shell, spec)); };
    host.save_window_size = [] {
        if (the_shell->tracked) the_shell->tracked->save();
    };
    return host;
}

// A start that cannot go on: said in a window of its own (the main window, if open, goes), in the log and on the
// standard error stream; the program ends with kStartRefused once the window is closed or the program is asked to
// end.
// `lead`, when given, says what the start needed the entry for.
void refuse_start(Shell& shell, std::optional<contracts::Text> lead, const ObstacleText& why) {
    std::string english = fill_placeholders(why.text, why.args);
    std::string shown = format_ui_text(why.text, why.args);
    if (lead) {
        english = std::string(*lead) + " " + english;
        shown = translate_ui_text(*lead) + "\n\n" + shown;
    }
    // Opened already by a start that got as far as the store; the folder lock is taken before that.
    contracts::open_program_log(shell.options.data_dir / "logs", contracts::system_clock());
    contracts::log_event("program", "could not start: " + english);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(lines::kDesktopCouldNotBuild.size()),
                 lines::kDesktopCouldNotBuild.data(), english.c_str());
    shell.exit_status = kStartRefused;
    shell.tracked.reset();
    const std::string title = translate_ui_text(texts::kCouldNotStart);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", shown.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), translate_ui_text(texts::kQuit).c_str(), GTK_RESPONSE_CLOSE);
    // The application lives as long as the window does; its end ends the program.
    gtk_window_set_application(GTK_WINDOW(dialog), shell.app);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown_dialog, gint, gpointer) {
                         gtk_widget_destroy(GTK_WIDGET(shown_dialog));
                         if (the_shell != nullptr) g_application_quit(G_APPLICATION(the_shell->app));
                     }),
                     nullptr);
    // After the dialog joined the application, which would otherwise end with its last window, and before the dialog
    // is shown, so that the display never holds the two at once.
    if (const auto main = shell.windows.find("main"); main != shell.windows.end())
        gtk_widget_destroy(GTK_WIDGET(main->second.window));
    gtk_widget_show_all(dialog);
}

void finish_setup(Shell& shell);

// The set-up step of the first activation: the main window, then (once the Core has started beside the main loop)
// the language, the links the program was started with and the shell's services.
void setup_app(Shell& shell) {
    // One program per data folder: a second one (started on another session bus, or without one) would run the
    // start-up repairs beside the first. The kernel drops the lock when this process ends, however it ends.
    static std::optional<contracts::FolderLock> data_folder_lock;
    auto lock = contracts::lock_folder(shell.options.data_dir);
    if (!lock && lock.error() == std::errc::resource_unavailable_try_again) {
        std::fprintf(stderr, "%s\n", translate_ui_text(texts::kAlreadyRunning).c_str());
        g_application_quit(G_APPLICATION(shell.app));
        return;
    }
    // A lock that cannot be taken (a FIFO at its name, another user's file) would let a second program run on the
    // same folder: no start without it.
    if (!lock) {
        const auto needed = folder_lock_entries(shell.options.data_dir);
        const auto obstacle = find_start_obstacle(needed, lock.error(), lock.error().message());
        refuse_start(shell, texts::kFolderLockNotTaken, describe_obstacle(obstacle, shell.options.data_dir));
        return;
    }
    data_folder_lock.emplace(std::move(*lock));
    // The main window first: its web process starts and its page loads while the Core opens the store. The page's
    // first requests wait until the Core is there, and the title takes the chosen language once it is known.
    take_start_links(shell);
    shell.core_starting = true;
    shell.core_start = std::thread([&shell] {
        // What an older build left open to everyone: the folders first, so that nothing in them is reachable by
        // others from here on, then, once the page has its Core, every entry in them (a walk of the whole store, some
        // 200 ms for 100,000 files).
        std::vector<std::filesystem::path> folders{shell.options.data_dir};
        if (shell.options.config_dir != shell.options.data_dir) folders.push_back(shell.options.config_dir);
        for (const auto& folder : folders) make_folder_private(folder);
        auto failed = start_core(shell);
        // Looked for on the disk here, beside the main loop: what of the store's files stands in the way.
        std::optional<ObstacleText> why;
        if (failed) {
            const auto needed = store_entries(shell.options.data_dir);
            why = describe_obstacle(find_start_obstacle(needed, {}, *failed), shell.options.data_dir);
        }
        if (!failed) {
            trace_start("core ready for commands");
            for (const auto& folder : folders) make_entries_private(folder);
            trace_start("folders made private");
            start_agent_bridge(shell);
            trace_start("agent bridge started");
        }
        on_main_thread([why = std::move(why)] {
            if (the_shell == nullptr) return;
            if (why) {
                refuse_start(*the_shell, std::nullopt, *why);
                return;
            }
            finish_setup(*the_shell);
        });
    });
    open_main_window(shell);
    if (shell.options.automation) {
        g_signal_connect(shell.windows.at("main").view, "close", G_CALLBACK(on_view_close), nullptr);
    }
}

void finish_setup(Shell& shell) {
    choose_start_language(shell);
    retitle_windows(shell);
    trace_start("language chosen");
    shell.core_starting = false;
    for (const auto& [label, request] : std::exchange(shell.waiting_requests, {})) {
        if (const auto found = shell.windows.find(label); found != shell.windows.end())
            handle_bridge_request(found->second.view, request);
    }
    for (const auto& link : std::exchange(shell.waiting_links, {})) route_incoming_link(shell, link);
    start_shell_services(services_host(shell));
    trace_start("shell services started");
    // The main window was made before the services set the application's menu bar: have it take the bar now, as
    // every later window does when it is made.
    if (const auto main = shell.windows.find("main"); main != shell.windows.end()) {
        auto* window = GTK_APPLICATION_WINDOW(main->second.window);
        gtk_application_window_set_show_menubar(window, FALSE);
        gtk_application_window_set_show_menubar(window, TRUE);
    }
    deliver_pending_route(shell);
}

void on_activate(GtkApplication*, gpointer) {
    Shell& shell = *the_shell;
    if (shell.started) {
        if (const auto found = shell.windows.find("main"); found != shell.windows.end()) {
            gtk_window_present(found->second.window);
        }
        return;
    }
    shell.started = true;
    trace_start("activated");
    setup_app(shell);
}

void on_open(GApplication* app, GFile** files, gint count, const gchar*, gpointer) {
    Shell& shell = *the_shell;
    std::vector<std::string> links;
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        links.emplace_back(uri);
        g_free(uri);
    }
    // The first activation starts the Core, which a drive redirect needs.
    g_application_activate(app);
    for (const auto& link : links) route_incoming_link(shell, link);
    deliver_pending_route(shell);
}

gboolean on_end_signal(gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_CONTINUE;
}

void on_shutdown(GApplication*, gpointer) {
    if (the_shell->tracked) the_shell->tracked->save();
    contracts::log_event("program", "stopped");
}

}  // namespace

int desktop_main(int argc, char** argv, ShellOptions options) {
    // The window titles' translations are read from every language's table at their first use: read beside the web
    // context's and GTK's start, so that the first window does not wait for them.
    std::thread read_tables([] { (void)language_tables(); });
    // Whether bubblewrap can make the web process's namespaces here, found beside GTK's start (a few milliseconds).
    std::future<bool> sandbox_runs = std::async(std::launch::async, [] { return web_sandbox_runs(); });
    Shell shell;
    shell.options = std::move(options);
    the_shell = &shell;
    shell.start_regional_script = inject_regional_settings();

    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
    // A test's program never hands its work to another running copy, unless the test runs it on a session bus of
    // its own to see a second launch hand its link over.
    if (shell.options.automation && !automation_single_instance(shell.options.automation,
                                                                [](const char* name) { return std::getenv(name); }))
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    shell.app = gtk_application_new(std::string(kApplicationId).c_str(), flags);
    trace_start("application made");

    choose_painting(shell.options.automation);
    shell.context = webkit_web_context_new();
    // Before the first web process starts. The page comes over the page scheme from this process: the sandbox
    // grants the web process no path of the user's.
    shell.web_sandbox = sandbox_runs.get();
    webkit_web_context_set_sandbox_enabled(shell.context, shell.web_sandbox ? TRUE : FALSE);
    webkit_web_context_register_uri_scheme(shell.context, std::string(kPageScheme).c_str(), serve_page_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
    trace_start("web context made");
    if (start_traced()) {
        g_signal_connect(shell.context, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext*, gpointer) { trace_start("web process launched"); }),
                         nullptr);
    }
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(shell.context, TRUE);
        g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    if (start_traced()) {
        g_signal_connect(shell.app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { trace_start("gtk started"); }),
                         nullptr);
    }
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), nullptr);
    g_signal_connect(shell.app, "open", G_CALLBACK(on_open), nullptr);
    g_signal_connect(shell.app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
    // Asked to end (a kill, Ctrl+C in a terminal, the terminal or the session going away): the same orderly end as
    // the Quit menu, so the agent discovery file and the inference server go with the program.
    std::vector<guint> signal_sources;
    for (const int ending : {SIGTERM, SIGINT, SIGHUP}) signal_sources.push_back(g_unix_signal_add(ending, on_end_signal, shell.app));
    // Our own arguments were read already; GApplication sees only the program and the links.
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.find("://") != std::string_view::npos || is_drive_redirect_link(arg, core::kDriveAppScheme))
            args.push_back(argv[i]);
    }
    const int status = g_application_run(G_APPLICATION(shell.app), static_cast<int>(args.size()), args.data());
    // The loop has let go of the main context: what the runtime's threads still hand to the windows is dropped,
    // never run on their own threads beside the teardown below.
    main_thread_jobs().end();
    // From here the program ends within moments whatever runs: every server call gives up its request and its place
    // in a pacing queue, and jobs and synchronisations cut short stay stored as they stand for the next start.
    contracts::runtime::stop_blocking_work();
    // A program asked to end while the Core was still starting: let the start finish before anything goes.
    if (shell.core_start.joinable()) shell.core_start.join();
    read_tables.join();
    for (const guint source : signal_sources) g_source_remove(source);
    std::vector<GtkWidget*> left;
    for (auto& [label, window] : shell.windows) left.push_back(GTK_WIDGET(window.window));
    for (GtkWidget* window : left) gtk_widget_destroy(window);
    stop_shell_services();
    // Removes "bridge.json" while it still holds this run's key.
    if (shell.agent_bridge) shell.agent_bridge->stop();
    shell.language_watcher.reset();
    shell.forwarders.reset();
    shell.dispatcher.reset();
    // The accept loop's task lives on the runtime: let it go while the runtime still runs.
    if (shell.agent_bridge) shell.agent_bridge->server.reset();
    // The local inference server is a child process: it ends with the Core, never outlives the program.
    if (shell.core) (void)block_on(shell.runtime->io, stop_core_task(*shell.core));
    shell.core.reset();
    shell.runtime.reset();
    g_object_unref(shell.context);
    g_object_unref(shell.app);
    the_shell = nullptr;
    return status != 0 ? status : shell.exit_status;
}

}  // namespace quillpost::desktop
