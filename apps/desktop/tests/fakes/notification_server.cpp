#include "fakes/notification_server.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>

namespace quillpost::desktop::testing {

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    const std::string folder = (std::filesystem::temp_directory_path() / "quillpost-bus-XXXXXX").string();
    std::string pattern = folder;
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the bus");
    folder_ = pattern;
    const std::string command =
        "dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:dir=" + pattern;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("dbus-daemon did not start");
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = line;
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        connection_ = address == nullptr
                          ? nullptr
                          : g_dbus_connection_new_for_address_sync(
                                address,
                                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                nullptr, nullptr, &error);
        g_free(address);
        bool ok = connection_ != nullptr;
        if (ok) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
            ok = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) != 0;
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            ok = ok && reply != nullptr;
            if (reply != nullptr) g_variant_unref(reply);
        }
        if (error != nullptr) g_error_free(error);
        ready.set_value(ok);
        g_main_loop_run(loop_);
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_context_pop_thread_default(context_);
    });
    if (!started.get()) {
        g_main_loop_quit(loop_);
        thread_.join();
        throw std::runtime_error("the notification server could not take its name");
    }
}

FakeNotificationServer::~FakeNotificationServer() {
    run_on_thread([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeNotificationServer::run_on_thread(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void FakeNotificationServer::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string_view name(method);
    if (name == "GetCapabilities") {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        for (const auto& cap : self->capabilities_) g_variant_builder_add(&caps, "s", cap.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "quillpost", "1", "1.2"));
    } else if (name == "Notify") {
        NotifyCall call;
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions,
                      &hints, &call.expire_timeout);
        call.app_name = app;
        call.summary = summary;
        call.body = body;
        const gchar* key = nullptr;
        const gchar* label = nullptr;
        while (g_variant_iter_next(actions, "&s", &key) && g_variant_iter_next(actions, "&s", &label))
            call.actions.emplace_back(key, label);
        g_variant_iter_free(actions);
        const gchar* hint = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(hints, "{&sv}", &hint, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                call.string_hints[hint] = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        g_variant_iter_free(hints);
        {
            std::lock_guard lock(self->mutex_);
            if (call.replaces_id != 0) {
                call.id = call.replaces_id;
            } else {
                call.id = self->next_id_++;
            }
            self->calls_.push_back(call);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else if (name == "CloseNotification") {
        std::uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->closed(id, 3);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

void FakeNotificationServer::emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakeNotificationServer::closed(std::uint32_t id, std::uint32_t reason) {
    {
        std::lock_guard lock(mutex_);
        bool found = false;
        for (auto& call : calls_) {
            if (call.id == id && call.open) {
                call.open = false;
                found = true;
            }
        }
        if (!found) return;
    }
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

std::vector<NotifyCall> FakeNotificationServer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeNotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(mutex_);
            if (calls_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::size_t FakeNotificationServer::open_count() const {
    std::lock_guard lock(mutex_);
    std::size_t open = 0;
    for (const auto& call : calls_) open += call.open ? 1 : 0;
    return open;
}

void FakeNotificationServer::invoke_action(std::uint32_t id, const std::string& key) {
    std::promise<void> done;
    run_on_thread([&] {
        emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
        closed(id, 2);
        done.set_value();
    });
    done.get_future().wait();
}

void FakeNotificationServer::close_by_user(std::uint32_t id) {
    std::promise<void> done;
    run_on_thread([&] {
        closed(id, 2);
        done.set_value();
    });
    done.get_future().wait();
}

void FakeNotificationServer::expire(std::uint32_t id) {
    std::promise<void> done;
    run_on_thread([&] {
        closed(id, 1);
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace quillpost::desktop::testing
