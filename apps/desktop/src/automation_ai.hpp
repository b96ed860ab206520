#pragma once
// A test's way to give the real program a model manifest, a model hub and a CA of its own: read from the
// environment only when the program runs under automation, never in a normal run, so no setting or variable a user
// might set reaches where model files come from or whom the download trusts.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "quillpost/ai/manifest.hpp"

namespace quillpost::core {
struct LocalAiSetup;
}

namespace quillpost::desktop {

// A file holding the manifest text; the hub's URL prefix, host and short domain (all three or none); a file holding
// the PEM of a CA trusted besides the system's roots.
inline constexpr const char* kAutomationAiManifest = "QUILLPOST_AUTOMATION_AI_MANIFEST";
inline constexpr const char* kAutomationAiHubPrefix = "QUILLPOST_AUTOMATION_AI_HUB_PREFIX";
inline constexpr const char* kAutomationAiHubHost = "QUILLPOST_AUTOMATION_AI_HUB_HOST";
inline constexpr const char* kAutomationAiHubDomain = "QUILLPOST_AUTOMATION_AI_HUB_DOMAIN";
inline constexpr const char* kAutomationAiCa = "QUILLPOST_AUTOMATION_AI_CA";

struct AutomationAi {
    std::optional<std::string> manifest_text;
    std::optional<ai::ModelHub> hub;
    std::string extra_ca_pem;
};

// Answers the value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Nothing when `automation` is off, whatever the environment holds. Under automation, a named file that cannot be
// read, or a hub given in part, is an error naming the variable: a test must not quietly run on the defaults.
[[nodiscard]] std::expected<AutomationAi, std::string> read_automation_ai(bool automation,
                                                                          const EnvironmentLookup& lookup);

// Puts the overrides into the set-up. The set-up refers to the manifest text, so `overrides` must outlive the Core.
void apply_automation_ai(const AutomationAi& overrides, core::LocalAiSetup& setup);

}  // namespace quillpost::desktop
