#pragma once
// The provider of Exchange accounts over Exchange Web Services (SOAP over HTTPS, Basic or NTLM sign-in). The rest
// of the system sees it only through the provider interfaces.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"

namespace quillpost::ews {

struct EwsProviderOptions {
    // A certificate authority trusted besides the system's roots, as PEM text. Only the code that builds the
    // provider gives it (tests give their own CA); no setting reaches it.
    std::string extra_ca_pem;
    // The wall clock of HTTP-date Retry-After values and the monotonic time of a push stream's silence; the system
    // clock when null. Must outlive the provider.
    const contracts::Clock* clock = nullptr;
    // Waits between attempts of a reading request; a real wait when empty. Returns early on a stop request.
    std::function<void(std::chrono::milliseconds, const contracts::CancelToken&)> pause;
    // "HOST:PORT:CONNECT-HOST:CONNECT-PORT": a named server's connections go elsewhere (tests: to loopback); and a
    // name service asked instead of the system's resolver. Only code sets them, as the CA.
    std::vector<std::string> connect_to;
    contracts::HostLookup resolve;
};

[[nodiscard]] std::shared_ptr<contracts::AccountProvider> make_ews_provider(contracts::LocalId account,
                                                                           EwsProviderOptions options = {});

}  // namespace quillpost::ews
