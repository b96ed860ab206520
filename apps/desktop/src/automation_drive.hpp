#pragma once
// A test's way to point the real program's drive link at its own sign-in server and drive service, and to stand in
// for the browser of the drive's sign-in: read from the environment only when the program runs under automation,
// never in a normal run, so no variable a user might set decides where the mail sign-in's token is sent.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "automation_ai.hpp"
#include "automation_mail.hpp"

namespace quillpost::core {
struct CoreServices;
}

namespace quillpost::desktop {

// The sign-in server's https origin, the default drive address and the trusted domain (all three or none).
inline constexpr const char* kAutomationDriveIssuer = "QUILLPOST_AUTOMATION_DRIVE_ISSUER";
inline constexpr const char* kAutomationDriveUrl = "QUILLPOST_AUTOMATION_DRIVE_URL";
inline constexpr const char* kAutomationDriveDomain = "QUILLPOST_AUTOMATION_DRIVE_DOMAIN";
// A program run in place of the system's URL handler, with the URL as its one argument. Each line it prints that is
// a link of the program's own schemes is handed to the program as if the system had passed it on, the way a browser
// hands back the sign-in's redirect.
inline constexpr const char* kAutomationBrowser = "QUILLPOST_AUTOMATION_BROWSER";

// Set to "1": the program under automation is the one running copy on its session bus, as a normal run is, so that
// a second launch hands its links to it (the test gives it a private bus).
inline constexpr const char* kAutomationSingleInstance = "QUILLPOST_AUTOMATION_SINGLE_INSTANCE";

struct AutomationDrive {
    std::optional<std::string> issuer;
    std::optional<std::string> drive_url;
    std::optional<std::string> trusted_domain;
    std::optional<std::string> browser;
    [[nodiscard]] bool empty() const { return !issuer && !browser; }
};

// Nothing when `automation` is off, whatever the environment holds. Under automation the drive's servers given in
// part are an error naming the variable.
[[nodiscard]] std::expected<AutomationDrive, std::string> read_automation_drive(bool automation,
                                                                                const EnvironmentLookup& lookup);

// Whether the test asked for the single running copy; never outside automation.
[[nodiscard]] bool automation_single_instance(bool automation, const EnvironmentLookup& lookup);

// Receives a link that the stand-in browser printed; called on the blocking pool.
using LinkDelivery = std::function<void(std::string link)>;

// Puts the overrides into the Core's set-up: the drive link's servers, trusting the mail overrides' CA and
// connect-to entries, and the stand-in browser.
void apply_automation_drive(const AutomationDrive& overrides, const AutomationMail& mail, core::CoreServices& services,
                            LinkDelivery deliver);

}  // namespace quillpost::desktop
