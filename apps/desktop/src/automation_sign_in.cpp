/*
 * Turns environment variables into a checked set of overrides, then builds the Google and
 * Microsoft sign-in objects from that set. Reading comes first and stops at the first value that
 * is malformed or lacks a partner. Applying repeats none of those checks: it tests one value of a
 * pair and dereferences the other, so it must get only what the reader returned. A service without
 * overrides keeps the pointer already in the set-up. The pacing clock is the one piece of state
 * shared across the process.
 */
#include "automation_sign_in.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "quillpost/contracts/url.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"

namespace quillpost::desktop {

namespace {

// Unset and empty count alike as absent, so a variable can be cleared by giving it no text. The
// value is copied, as the environment's own text may change later.
std::optional<std::string> sign_in_variable(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// "https://host[:port]" and nothing after it.
bool is_https_origin(const std::string& text) {
    auto url = contracts::Url::parse(text);
    return url && url->scheme() == "https" && url->origin() == text;
}

// "https://host[:port]/v1.0/".
bool is_graph_url(const std::string& text) {
    auto url = contracts::Url::parse(text);
    return url && url->scheme() == "https" && url->origin() + "/v1.0/" == text;
}

// Both of a pair, or neither.
std::optional<std::string> unpaired(const std::optional<std::string>& a, const char* a_name,
                                    const std::optional<std::string>& b, const char* b_name) {
    // The message starts with the variable that is absent, as that is the one to add: with only
    // `a` set it reads "<b_name>: needed with <a_name>".
    if (a.has_value() == b.has_value()) return std::nullopt;
    return std::string(a ? b_name : a_name) + ": needed with " + (a ? a_name : b_name);
}

// The program's pace of a quota unit, which the pacing clock below runs faster than real time to shorten.
constexpr unsigned kGmailPaceMs = 25;

// Real time, run `factor` times faster from the instant the process first paced: a request the gate holds for
// cost x 25 ms of this clock waits cost x 25 / factor ms. Set once, before the first Gmail account is opened.
class QuickerPacingClock final : public gmail::PacingClock {
  public:
    // The factor must be above zero, since sleep_until() divides by it. It is a plain double
    // without a lock, and changing it while a request is paced would make now() jump.
    void set_factor(double factor) { factor_ = factor; }
    // Stretches the real time passed since `origin_`: with factor 5, 2 real seconds after the
    // origin read as 10.
    std::chrono::steady_clock::time_point now() const override {
        const auto real = gmail::system_pacing_clock().now();
        return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>((real - origin_) * factor_);
    }
    // The inverse of now(). A deadline is a point on this clock and must become a real one before
    // the system clock sleeps: with factor 5, a deadline 10 s after the origin is 2 s after it in
    // real time. Passed on unchanged it would hold the request far too long. The division is done
    // in floating point, so fractions are cut only at the end.
    bool sleep_until(std::chrono::steady_clock::time_point deadline, const contracts::CancelToken& cancel) override {
        const auto real = origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double, std::nano>(deadline - origin_) / factor_);
        return gmail::system_pacing_clock().sleep_until(real, cancel);
    }

  private:
    // Both conversions measure from this one instant, so it stays constant: moving it would shift
    // deadlines already handed out.
    const std::chrono::steady_clock::time_point origin_ = gmail::system_pacing_clock().now();
    double factor_ = 1;
};

// One for the process: the providers that pace on it may outlive the Core's set-up.
QuickerPacingClock& quicker_pacing_clock() {
    // Built at the first call, which is also when `origin_` is taken. Options hold a bare pointer
    // to it, so it has to last as long as the process.
    static QuickerPacingClock clock;
    return clock;
}

}  // namespace

std::expected<AutomationSignIn, std::string> read_automation_sign_in(bool automation,
                                                                     const EnvironmentLookup& lookup) {
    AutomationSignIn out;
    if (!automation) return out;
    out.google_accounts_origin = sign_in_variable(lookup, kAutomationGoogleAccounts);
    out.google_api_origin = sign_in_variable(lookup, kAutomationGoogleApis);
    // Checked before the form of either value, so that from here on one origin being set proves
    // that the other is too. The registration and the pace below each test just one of them.
    if (auto missing = unpaired(out.google_accounts_origin, kAutomationGoogleAccounts, out.google_api_origin,
                                kAutomationGoogleApis)) {
        return std::unexpected(std::move(*missing));
    }
    // The pairs hold pointers, to avoid copying the optionals: `*value` is the optional and
    // `**value` its text. An absent value is skipped.
    for (const auto& [value, name] : {std::pair{&out.google_accounts_origin, kAutomationGoogleAccounts},
                                      std::pair{&out.google_api_origin, kAutomationGoogleApis}}) {
        if (*value && !is_https_origin(**value))
            return std::unexpected(std::string(name) + ": not an https origin: " + **value);
    }
    if (auto path = sign_in_variable(lookup, kAutomationGoogleRegistration)) {
        if (!out.google_accounts_origin)
            return std::unexpected(std::string(kAutomationGoogleAccounts) + ": needed with " +
                                   kAutomationGoogleRegistration);
        std::ifstream in(*path, std::ios::binary);
        std::ostringstream text;
        // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file
        // is reported as unreadable too.
        if (!in.is_open() || !(text << in.rdbuf()))
            return std::unexpected(std::string(kAutomationGoogleRegistration) + ": cannot read " + *path);
        out.google_registration = text.str();
    }
    if (auto pace = sign_in_variable(lookup, kAutomationGooglePace)) {
        if (!out.google_api_origin)
            return std::unexpected(std::string(kAutomationGoogleApis) + ": needed with " + kAutomationGooglePace);
        unsigned ms = 0;
        const auto [end, failed] = std::from_chars(pace->data(), pace->data() + pace->size(), ms);
        // The whole text has to be digits: "5ms" stops before its end, and "-3", "+5" or a leading
        // space do not parse at all. Zero is refused because the pace later becomes a divisor, and
        // a number too large for `unsigned` fails in from_chars.
        if (failed != std::errc() || end != pace->data() + pace->size() || ms < 1 || ms > kGmailPaceMs)
            return std::unexpected(std::string(kAutomationGooglePace) + ": not a whole number of milliseconds from 1 "
                                   "to 25: " + *pace);
        out.google_pace_ms = ms;
    }

    out.microsoft_identity_origin = sign_in_variable(lookup, kAutomationMicrosoftIdentity);
    out.microsoft_graph_url = sign_in_variable(lookup, kAutomationMicrosoftGraph);
    // The same order as for Google: the pair first, then the form of each value, then the client
    // id that depends on them.
    if (auto missing = unpaired(out.microsoft_identity_origin, kAutomationMicrosoftIdentity, out.microsoft_graph_url,
                                kAutomationMicrosoftGraph)) {
        return std::unexpected(std::move(*missing));
    }
    if (out.microsoft_identity_origin && !is_https_origin(*out.microsoft_identity_origin))
        return std::unexpected(std::string(kAutomationMicrosoftIdentity) +
                               ": not an https origin: " + *out.microsoft_identity_origin);
    if (out.microsoft_graph_url && !is_graph_url(*out.microsoft_graph_url))
        return std::unexpected(std::string(kAutomationMicrosoftGraph) +
                               ": not an https address ending in /v1.0/: " + *out.microsoft_graph_url);
    out.microsoft_client_id = sign_in_variable(lookup, kAutomationMicrosoftClientId);
    if (out.microsoft_client_id && !out.microsoft_identity_origin)
        return std::unexpected(std::string(kAutomationMicrosoftIdentity) + ": needed with " +
                               kAutomationMicrosoftClientId);
    return out;
}

// The two halves are independent, so a test may redirect one service alone. Each sign-in object is
// built anew from complete options, and the mail overrides' CA is added only to a service that is
// redirected.
void apply_automation_sign_in(const AutomationSignIn& overrides, const AutomationMail& mail,
                              core::CoreServices& services) {
    if (overrides.google_accounts_origin) {
        // Starting from the build's own options keeps every setting that is not overridden below.
        auto options = core::built_google_sign_in_options();
        if (overrides.google_registration) options.registration = *overrides.google_registration;
        // One accounts origin stands in for three servers and one API origin for four, so each
        // fake has to answer for all of its group at a single address.
        options.accounts_origin = *overrides.google_accounts_origin;
        options.oauth_origin = *overrides.google_accounts_origin;
        options.openid_origin = *overrides.google_accounts_origin;
        options.gmail_origin = *overrides.google_api_origin;
        options.calendar_origin = *overrides.google_api_origin;
        options.people_origin = *overrides.google_api_origin;
        options.tasks_origin = *overrides.google_api_origin;
        if (mail.ca_pem) options.extra_ca_pem = *mail.ca_pem;
        // At 25 ms the factor would be 1, so the options keep their own clock. At 10 ms it is 2.5,
        // and the cast keeps the fraction that a division of integers would lose. A request of
        // cost 100 then waits 1000 ms, not 2500.
        if (overrides.google_pace_ms && *overrides.google_pace_ms != kGmailPaceMs) {
            quicker_pacing_clock().set_factor(static_cast<double>(kGmailPaceMs) / *overrides.google_pace_ms);
            options.pacing_clock = &quicker_pacing_clock();
        }
        services.google = std::make_shared<core::GoogleAccounts>(std::move(options));
    }
    if (overrides.microsoft_identity_origin) {
        auto options = core::built_microsoft_sign_in_options();
        // The client id is a GUID, so it needs no escaping in the registration's JSON text.
        if (overrides.microsoft_client_id)
            options.full_registration = "{\"client_id\":\"" + *overrides.microsoft_client_id + "\"}";
        options.identity_origin = *overrides.microsoft_identity_origin;
        options.graph.base_url = *overrides.microsoft_graph_url;
        // Identity and Graph connections take their CAs from separate options, so it goes into
        // both. For Graph it is appended, which leaves anchors already listed in place.
        if (mail.ca_pem) {
            options.extra_ca_pem = *mail.ca_pem;
            options.graph.extra_trust_anchors_pem.push_back(*mail.ca_pem);
        }
        services.microsoft = std::make_shared<core::MicrosoftSignIn>(std::move(options));
    }
}

}  // namespace quillpost::desktop
