/*
 * Shows toasts through libnotify and emits the launcher count on the session bus, with that work
 * confined to one thread that runs its own GLib main loop. Public calls pack their work into a job
 * for that thread, so the table of open toasts and the bus connection need no lock. A toast stays
 * in the table until it is pressed, closed, replaced or withdrawn; whichever comes first removes
 * the entry, and later signals for it find nothing.
 */
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "notifications/desktop_notifier.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::desktop::notifications {

namespace {

// Close reason 2 of the desktop notification specification: dismissed by the user. For other
// reasons, such as expiry, the toast is forgotten without a handler call.
constexpr int kClosedByUser = 2;
constexpr const char* kLauncherPath = "/app/quillpost/Quillpost/launcher";

class LibnotifyNotifier;

// What a toast's signal handlers are given: the notifier and the toast's key.
struct Binding {
    LibnotifyNotifier* self = nullptr;
    std::string key;
    NotifyNotification* notification = nullptr;
};

// An open toast. It owns one reference to the notification, given back through withdraw() or
// release_later(); an entry erased without either would leak the object.
struct Entry {
    NotifyNotification* notification = nullptr;
    std::string launch;
    ToastHandlers handlers;
};

class LibnotifyNotifier final : public DesktopNotifier {
  public:
    LibnotifyNotifier(std::string application_name, std::string desktop_id)
        : application_name_(std::move(application_name)), desktop_id_(std::move(desktop_id)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // Started in the body, when the members declared after thread_ are initialised too; the
        // thread uses them.
        thread_ = std::thread([this] {
            // Must come before the first GDBus use on this thread, since GDBus delivers signals to
            // the main context that was the thread's default when they were subscribed to.
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            close_all();
            if (bus_ != nullptr) g_object_unref(bus_);
            if (notify_is_initted()) notify_uninit();
            g_main_context_pop_thread_default(context_);
        });
    }

    ~LibnotifyNotifier() override {
        // Quitting is a job as well: a quit called directly could come before g_main_loop_run and
        // be lost, and join() would then wait forever. Jobs queued earlier still run first.
        run([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool enabled() override {
        return call([this] {
            if (!initialise()) return false;
            GList* caps = notify_get_server_caps();
            bool actions = false;
            // Reset on each question, as another service may have taken over since. A list of
            // "body" and "actions" gives true here and leaves body_markup_ false.
            body_markup_ = false;
            for (GList* cap = caps; cap != nullptr; cap = cap->next) {
                const std::string_view name(static_cast<const char*>(cap->data));
                actions = actions || name == "actions";
                body_markup_ = body_markup_ || name == "body-markup";
            }
            g_list_free_full(caps, g_free);
            return actions;
        });
    }

    void show(const Toast& toast, ToastHandlers handlers) override {
        run([this, toast, handlers = std::move(handlers)]() mutable { show_now(toast, std::move(handlers)); });
    }

    void hide(std::string_view group, std::string_view tag) override {
        run([this, key = key_of(group, tag)] { withdraw(key, true); });
    }

    void set_unread_count(std::int64_t count) override {
        run([this, count] {
            // Connected at the first count and kept; after a failure the next count tries again.
            if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (bus_ == nullptr) return;
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
            g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
            const std::string uri = "application://" + desktop_id_ + ".desktop";
            g_dbus_connection_emit_signal(bus_, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update",
                                          g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        });
    }

  private:
    // The line break keeps pairs apart that would otherwise join alike: "a" with "bc" and "ab"
    // with "c" both give "abc" without it. A group must therefore not contain one.
    static std::string key_of(std::string_view group, std::string_view tag) {
        return std::string(group) + '\n' + std::string(tag);
    }

    // Called on the notifier's thread while its loop runs, this executes the job at once; from any
    // other thread it queues the job and returns. A handler may thus call show() or hide() and
    // have it take effect before the call returns.
    void run(std::function<void()> job) {
        auto* boxed = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Waits for the value, so the caller is held up for as long as the service takes to answer. On
    // the notifier's own thread run() has already finished the job when get() is reached.
    template <class F>
    std::invoke_result_t<F&> call(F work) {
        std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
        auto result = task.get_future();
        run([&task] { task(); });
        return result.get();
    }

    bool initialise() {
        say_warnings_once();
        return notify_is_initted() || notify_init(application_name_.c_str());
    }

    // Without a notification service libnotify warns on every question the program asks it (the reminder fallback
    // asks now and then): the terminal gets the first warning of each kind, not one every half minute.
    static void say_warnings_once() {
        static std::once_flag installed;
        std::call_once(installed, [] {
            g_log_set_handler(
                "libnotify", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
                    struct Said {
                        contracts::Mutex mutex;
                        std::set<std::string> messages QUILLPOST_GUARDED_BY(mutex);
                    };
                    static Said said;
                    {
                        contracts::MutexLock lock(said.mutex);
                        if (!said.messages.insert(message != nullptr ? message : "").second) return;
                    }
                    g_log_default_handler(domain, level, message, nullptr);
                },
                nullptr);
        });
    }

    void show_now(const Toast& toast, ToastHandlers handlers) {
        const std::string key = key_of(toast.group, toast.tag);
        withdraw(key, true);
        if (!initialise()) {
            if (handlers.failed) handlers.failed();
            return;
        }
        std::string body = toast.lines[1];
        if (!toast.lines[2].empty()) body += "\n" + toast.lines[2];
        // Servers that read markup in the body get it escaped; the summary is never markup.
        if (body_markup_) body = contracts::text::escape_html(body, contracts::text::HtmlEscaping::Xml);
        NotifyNotification* notification = notify_notification_new(toast.lines[0].c_str(), body.c_str(), nullptr);
        notify_notification_set_app_name(notification, application_name_.c_str());
        notify_notification_set_hint_string(notification, "desktop-entry", desktop_id_.c_str());
        notify_notification_set_category(notification,
                                         toast.group == kMailGroup ? "email.arrived" : "x-quillpost.reminder");
        if (toast.group == kReminderGroup) notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
        // Each registration gets a Binding of its own because each one deletes what it was given.
        const auto bind = [&] { return new Binding{this, key, notification}; };
        const auto free_binding = [](gpointer data) { delete static_cast<Binding*>(data); };
        // A click on the body: the service wants a label for it too, the one of the button it stands for.
        std::string body_label = toast.actions.empty() ? toast.lines[0] : toast.actions.front().label;
        // With launch "open" and buttons "reply" and "open", in this order, the label starts as
        // that of "reply" and ends as that of "open". If no button matches, the first one's label
        // stays.
        for (const auto& action : toast.actions) {
            if (action.arguments == toast.launch) body_label = action.label;
        }
        notify_notification_add_action(notification, "default", body_label.c_str(), on_action, bind(), free_binding);
        for (const auto& action : toast.actions) {
            notify_notification_add_action(notification, action.arguments.c_str(), action.label.c_str(), on_action,
                                           bind(), free_binding);
        }
        g_signal_connect_data(
            notification, "closed", G_CALLBACK(on_closed), bind(),
            [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
        GError* error = nullptr;
        if (!notify_notification_show(notification, &error)) {
            if (error != nullptr) g_error_free(error);
            g_object_unref(notification);
            if (handlers.failed) handlers.failed();
            return;
        }
        // Stored only once shown. No signal can be handled in between, as signals are dispatched
        // by the loop this job is holding up.
        entries_[key] = Entry{notification, toast.launch, std::move(handlers)};
    }

    // Forgets the toast; its handlers are never called afterwards.
    void withdraw(const std::string& key, bool close) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return;
        NotifyNotification* notification = found->second.notification;
        // Erased before closing, so that a "closed" signal finds no entry and calls no handler.
        // close_all() passes the map's own key, which is gone after this line.
        entries_.erase(found);
        if (close) notify_notification_close(notification, nullptr);
        g_object_unref(notification);
    }

    static void on_action(NotifyNotification* notification, char* action, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        auto& entries = binding->self->entries_;
        const auto found = entries.find(binding->key);
        // A toast shown since under the same key has another notification object; a late signal of
        // the old one must not take its entry.
        if (found == entries.end() || found->second.notification != notification) return;
        // Taken out before the handler runs: the closing that follows a press then finds nothing,
        // and the handler may show a new toast under this key.
        Entry entry = std::move(found->second);
        entries.erase(found);
        // A body click arrives as "default" and is turned into the launch arguments; a button's
        // action name already is its arguments.
        const std::string arguments = std::string_view(action) == "default" ? entry.launch : std::string(action);
        if (entry.handlers.activated) entry.handlers.activated(arguments);
        binding->self->release_later(entry.notification);
    }

    static void on_closed(NotifyNotification* notification, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        auto& entries = binding->self->entries_;
        const auto found = entries.find(binding->key);
        if (found == entries.end() || found->second.notification != notification) return;
        Entry entry = std::move(found->second);
        entries.erase(found);
        if (notify_notification_get_closed_reason(notification) == kClosedByUser && entry.handlers.dismissed_by_user)
            entry.handlers.dismissed_by_user();
        binding->self->release_later(entry.notification);
    }

    // Inside one of its own signals libnotify still uses the object: it is released once the signal is over.
    void release_later(NotifyNotification* notification) {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                g_object_unref(data);
                return G_SOURCE_REMOVE;
            },
            notification, nullptr);
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    // Gives up the references without asking the service to close the toasts.
    void close_all() {
        while (!entries_.empty()) withdraw(entries_.begin()->first, false);
    }

    std::string application_name_;
    std::string desktop_id_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Touched on the notifier's thread only.
    std::map<std::string, Entry> entries_;
    GDBusConnection* bus_ = nullptr;
    bool body_markup_ = false;
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_libnotify_notifier(std::string application_name, std::string desktop_id) {
    return std::make_shared<LibnotifyNotifier>(std::move(application_name), std::move(desktop_id));
}

}  // namespace quillpost::desktop::notifications
