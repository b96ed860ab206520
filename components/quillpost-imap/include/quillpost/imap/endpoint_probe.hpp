#pragma once
// The live check of discovered endpoints: which of a list of candidate URLs really serve IMAP, POP3 or SMTP
// submission over an encrypted connection. A probe never signs in and never sends credentials; plain schemes are
// refused without a connection.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/imap/autoconfig.hpp"

namespace quillpost::imap {

inline constexpr std::size_t kMaxProbedUrls = 64;

struct EndpointProbeOptions {
    // Certificate authorities trusted beside the system's roots, as PEM texts (tests add their own CA).
    std::vector<std::string> extra_trust_anchors_pem;
    // Each probe, from its own start.
    std::chrono::milliseconds probe_limit{3000};
    // The monotonic time of the limits; the system clock when null. Must outlive the call.
    const contracts::Clock* clock = nullptr;
    // Resolves the candidates' host names instead of the system's resolver when set (tests: their own DNS).
    contracts::HostLookup lookup;
};

// The URLs whose probe passed, in byte order. More than 64 entries (duplicates counted) give the empty set without
// any connection; duplicates are probed once; at most 16 probes run at the same time, each on a thread of its own.
// Blocking; a stop request ends every probe at its next wait.
[[nodiscard]] std::set<std::string> probe_mail_endpoints(std::vector<std::string> urls,
                                                         const contracts::CancelToken& cancel,
                                                         const EndpointProbeOptions& options = {});

// Probes while an autoconfiguration download goes on. When the download has finished by the end of the probe
// (and the slot did not know it yet), its outcome goes into the slot; otherwise the slot stays as it was and the
// download keeps running for the caller.
[[nodiscard]] std::set<std::string> probe_alongside_autoconfig(std::vector<std::string> urls,
                                                               AutoconfigDownload& download, AutoconfigSlot& slot,
                                                               const contracts::CancelToken& cancel,
                                                               const EndpointProbeOptions& options = {});

}  // namespace quillpost::imap
