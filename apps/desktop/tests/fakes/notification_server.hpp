#pragma once
// A private D-Bus session for one test process, and a notification server on it: the freedesktop
// "org.freedesktop.Notifications" interface as the desktop's notification daemons serve it, recording every
// Notify call and letting the test press a button or close a notification the way a user would.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::desktop::testing {

// Starts dbus-daemon with the session configuration on a socket in a temporary folder and points
// DBUS_SESSION_BUS_ADDRESS at it; stops it when destroyed. Make it before anything connects to the session bus.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const std::string& address() const { return address_; }

  private:
    std::string folder_;
    std::string address_;
    int pid_ = -1;
};

struct NotifyCall {
    std::uint32_t id = 0;
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::vector<std::pair<std::string, std::string>> actions;  // key, label
    std::map<std::string, std::string> string_hints;
    std::int32_t expire_timeout = 0;
    bool open = true;  // not closed yet
};

class FakeNotificationServer {
  public:
    // Capabilities as GetCapabilities answers them.
    explicit FakeNotificationServer(std::vector<std::string> capabilities = {"actions", "body"});
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    std::vector<NotifyCall> calls() const;
    // Waits until `count` Notify calls arrived.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    std::size_t open_count() const;
    // What a user does: press a button (ActionInvoked, then NotificationClosed with reason 2, as daemons do), close
    // the notification (reason 2), or let it expire (reason 1).
    void invoke_action(std::uint32_t id, const std::string& key);
    void close_by_user(std::uint32_t id);
    void expire(std::uint32_t id);

  private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    void emit(const char* signal, GVariant* parameters);
    void closed(std::uint32_t id, std::uint32_t reason);
    void run_on_thread(std::function<void()> job);

    std::vector<std::string> capabilities_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<NotifyCall> calls_;
    std::uint32_t next_id_ = 1;
};

}  // namespace quillpost::desktop::testing
