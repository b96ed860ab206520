#pragma once
// A test's way to point the real program's Google and Microsoft sign-ins, and the Gmail and Graph accounts they
// add, at its own fake servers, with registrations of the fakes' own: read from the environment only when the
// program runs under automation, never in a normal run, so no variable a user might set decides where a sign-in's
// tokens are sent. The browser of these sign-ins is the drive's stand-in (QUILLPOST_AUTOMATION_BROWSER), and the
// fakes' CA the mail overrides' (QUILLPOST_AUTOMATION_MAIL_CA).

#include <expected>
#include <optional>
#include <string>

#include "automation_ai.hpp"
#include "automation_mail.hpp"

namespace quillpost::core {
struct CoreServices;
}

namespace quillpost::desktop {

// A file holding the Google installed-application client configuration ({"installed": {...}}), used in place of the
// build's; the https origin of Google's authorization page, token endpoint and userinfo; and the https origin of
// the Gmail, Calendar, People and Tasks APIs. A registration needs both origins; the origins go together.
inline constexpr const char* kAutomationGoogleRegistration = "QUILLPOST_AUTOMATION_GOOGLE_REGISTRATION";
inline constexpr const char* kAutomationGoogleAccounts = "QUILLPOST_AUTOMATION_GOOGLE_ACCOUNTS";
inline constexpr const char* kAutomationGoogleApis = "QUILLPOST_AUTOMATION_GOOGLE_APIS";
// The milliseconds a Gmail quota unit takes at the accounts' pacing, 1 to 25 (25, the program's own, when unset):
// a test's way to pace a large mailbox at the fake within its time. It needs the APIs' origin, so that the real
// Gmail is never paced faster.
inline constexpr const char* kAutomationGooglePace = "QUILLPOST_AUTOMATION_GOOGLE_PACE";
// The client id of the full Microsoft registration (a lower-case version-4 GUID), the identity platform's https
// origin and Graph's v1.0 address (ending in "/v1.0/"). A client id needs both servers; the servers go together.
inline constexpr const char* kAutomationMicrosoftClientId = "QUILLPOST_AUTOMATION_MICROSOFT_CLIENT_ID";
inline constexpr const char* kAutomationMicrosoftIdentity = "QUILLPOST_AUTOMATION_MICROSOFT_IDENTITY";
inline constexpr const char* kAutomationMicrosoftGraph = "QUILLPOST_AUTOMATION_MICROSOFT_GRAPH";

struct AutomationSignIn {
    std::optional<std::string> google_registration;  // the file's text
    std::optional<std::string> google_accounts_origin;
    std::optional<std::string> google_api_origin;
    std::optional<unsigned> google_pace_ms;
    std::optional<std::string> microsoft_client_id;
    std::optional<std::string> microsoft_identity_origin;
    std::optional<std::string> microsoft_graph_url;
    [[nodiscard]] bool empty() const { return !google_accounts_origin && !microsoft_identity_origin; }
};

// Nothing when `automation` is off, whatever the environment holds. Under automation a file that cannot be read,
// an address that is not of its form, or a value given without those it needs is an error naming the variable.
[[nodiscard]] std::expected<AutomationSignIn, std::string> read_automation_sign_in(bool automation,
                                                                                    const EnvironmentLookup& lookup);

// Puts the overrides into the Core's set-up: the Google and Microsoft sign-ins with their servers, registrations
// and the mail overrides' CA, which their accounts' providers trust as well, and the Gmail accounts' pacing.
void apply_automation_sign_in(const AutomationSignIn& overrides, const AutomationMail& mail,
                              core::CoreServices& services);

}  // namespace quillpost::desktop
