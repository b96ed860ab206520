// The tests' notification server as a program, for the window tests: it takes the notifications' name on the session
// bus that DBUS_SESSION_BUS_ADDRESS names, prints "ready", then each Notify call as one JSON line
// ({"id":…,"summary":…,"actions":[…keys]}), and presses a button the way a user would on each line
// "invoke <id> <key>" it reads. It ends at the end of its input.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/notification_server.hpp"

namespace {

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main() {
    using quillpost::desktop::testing::FakeNotificationServer;
    try {
        FakeNotificationServer server;
        std::mutex output;
        {
            std::lock_guard lock(output);
            std::cout << "ready" << std::endl;
        }
        std::atomic<bool> done = false;
        std::thread reporter([&] {
            std::size_t shown = 0;
            while (!done) {
                const auto calls = server.calls();
                for (; shown < calls.size(); ++shown) {
                    const auto& call = calls[shown];
                    std::string line = "{\"id\":" + std::to_string(call.id) + ",\"summary\":" + json_text(call.summary) +
                                       ",\"actions\":[";
                    for (std::size_t i = 0; i < call.actions.size(); ++i)
                        line += (i == 0 ? "" : ",") + json_text(call.actions[i].first);
                    std::lock_guard lock(output);
                    std::cout << line << "]}" << std::endl;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string verb, key;
            std::uint32_t id = 0;
            if (words >> verb >> id >> key && verb == "invoke") server.invoke_action(id, key);
        }
        done = true;
        reporter.join();
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
