#pragma once
// The provider of CalDAV accounts: the calendars (VEVENT collections) of one server, reached by the URL and the
// user name with password of the account's settings. Building it reads nothing and sends nothing; every operation
// but the two refusals answers "Sign in required" until a connection check in this process has succeeded.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"

namespace quillpost::dav {

// No byte moving for `idle` ends a request, as does a connection not made within `connect`; both read as
// "CalDAV request timed out".
struct CalDavTimeLimits {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds idle{60'000};
};

// How much one synchronisation step of a calendar fetches before it hands over what it has (with `more` set), so
// that a large calendar's first synchronisation is stored as it goes, survives an interruption, and no step runs
// into the sync engine's time limit for one provider call. Whichever bound comes first ends the step.
struct CalDavStepLimits {
    std::size_t resources = 500;
    std::chrono::milliseconds duration{30'000};
};

struct CalDavProviderOptions {
    // A certificate authority trusted besides the system's roots (PEM). Only the code that builds the provider sets
    // it (the tests' CA); no setting of the user's reaches it.
    std::string extra_ca_pem;
    CalDavTimeLimits limits;
    // "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a named server's connections go elsewhere (tests: to loopback); and a
    // name service asked instead of the system's resolver. Only code sets them, as the CA.
    std::vector<std::string> connect_to;
    contracts::HostLookup resolve;
    CalDavStepLimits step;
    // The monotonic time of a step's bound and of a kept listing's age; the system clock when null. Must outlive
    // the provider.
    const contracts::Clock* clock = nullptr;
};

[[nodiscard]] std::shared_ptr<contracts::AccountProvider> make_caldav_provider(contracts::LocalId account,
                                                                               CalDavProviderOptions options = {});

}  // namespace quillpost::dav
