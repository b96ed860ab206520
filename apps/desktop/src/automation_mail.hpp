#pragma once
// A test's way to point account discovery and every provider of the real program at its own
// servers: a CA, a name server and HTTPS connect-to overrides, read from the environment only when the program runs
// under automation, never in a normal run, so no variable a user might set decides whom a password is sent to.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "automation_ai.hpp"

namespace quillpost::core {
struct CoreServices;
}

namespace quillpost::desktop {

// A file holding the PEM of a CA trusted besides the system's roots; name servers "host:port[,host:port]";
// HTTPS overrides "HOST:PORT:CONNECT-HOST:CONNECT-PORT", several separated by commas.
inline constexpr const char* kAutomationMailCa = "QUILLPOST_AUTOMATION_MAIL_CA";
inline constexpr const char* kAutomationDns = "QUILLPOST_AUTOMATION_DNS";
inline constexpr const char* kAutomationConnectTo = "QUILLPOST_AUTOMATION_CONNECT_TO";
// The seconds, 1 to 120, an action the user made waits for its servers before it answers that its change is stored
// and goes out later (120, the program's own, when unset): a test's way to see that answer within its time.
inline constexpr const char* kAutomationServerWait = "QUILLPOST_AUTOMATION_SERVER_WAIT";

struct AutomationMail {
    std::optional<std::string> ca_pem;
    std::optional<std::string> dns_servers;
    std::vector<std::string> connect_to;
    std::optional<unsigned> server_wait_s;
    // No network override (a shorter wait for the servers is none).
    [[nodiscard]] bool empty() const { return !ca_pem && !dns_servers && connect_to.empty(); }
};

// Nothing when `automation` is off, whatever the environment holds. Under automation a named file that cannot be
// read, or an override that is not of the form above, is an error naming the variable.
[[nodiscard]] std::expected<AutomationMail, std::string> read_automation_mail(bool automation,
                                                                              const EnvironmentLookup& lookup);

// Puts the overrides into the Core's set-up: the discovery's network and the network of every provider, and the
// wait of the user's actions for their servers.
void apply_automation_mail(const AutomationMail& overrides, core::CoreServices& services);

}  // namespace quillpost::desktop
