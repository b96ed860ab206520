/*
 * Collects the AI overrides from environment variables and copies those present into the local AI
 * set-up. read_automation_ai does the checking and stops at the first error; apply_automation_ai
 * then runs on its result and leaves the set-up's own value wherever an override is absent.
 */
#include "automation_ai.hpp"

#include <fstream>
#include <sstream>

#include "quillpost/core/local_ai_setup.hpp"

namespace quillpost::desktop {

namespace {

// A variable set to the empty string counts as not set.
std::optional<std::string> value_of(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The two layers keep "not named" apart from "named but unreadable": the first is an empty
// optional, the second an error. An empty file also ends as an error, because inserting a stream
// buffer that yields no characters sets failbit.
std::expected<std::optional<std::string>, std::string> file_named_by(const EnvironmentLookup& lookup,
                                                                     const char* name) {
    const auto path = value_of(lookup, name);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    if (!in.is_open() || !(text << in.rdbuf())) return std::unexpected(std::string(name) + ": cannot read " + *path);
    return text.str();
}

}  // namespace

std::expected<AutomationAi, std::string> read_automation_ai(bool automation, const EnvironmentLookup& lookup) {
    AutomationAi out;
    if (!automation) return out;
    auto manifest = file_named_by(lookup, kAutomationAiManifest);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    out.manifest_text = std::move(*manifest);
    auto ca = file_named_by(lookup, kAutomationAiCa);
    if (!ca) return std::unexpected(std::move(ca.error()));
    // An unset CA becomes the empty string, which apply_automation_ai takes as no override.
    out.extra_ca_pem = ca->value_or("");

    auto prefix = value_of(lookup, kAutomationAiHubPrefix);
    auto host = value_of(lookup, kAutomationAiHubHost);
    auto domain = value_of(lookup, kAutomationAiHubDomain);
    // Counting the parts tells the valid cases, 0 and 3, from a partial hub: a prefix and host
    // without a domain give 2 and are refused.
    const int given = int(prefix.has_value()) + int(host.has_value()) + int(domain.has_value());
    if (given == 3) {
        out.hub = ai::ModelHub{std::move(*prefix), std::move(*host), std::move(*domain)};
    } else if (given != 0) {
        return std::unexpected(std::string(kAutomationAiHubPrefix) + ", " + kAutomationAiHubHost + " and " +
                               kAutomationAiHubDomain + " are given together or not at all");
    }
    return out;
}

void apply_automation_ai(const AutomationAi& overrides, core::LocalAiSetup& setup) {
    // The override's string has to stay in place after this call, which is why `overrides` is
    // taken by reference and not moved from.
    if (overrides.manifest_text) setup.catalog.manifest_text = *overrides.manifest_text;
    if (overrides.hub) setup.catalog.hub = *overrides.hub;
    if (!overrides.extra_ca_pem.empty()) setup.download_client.extra_ca_pem = overrides.extra_ca_pem;
}

}  // namespace quillpost::desktop
