#pragma once
// The probe of one candidate endpoint.

#include <string_view>

#include "connection/mail_stream.hpp"
#include "connection/trust_roots.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

inline constexpr std::uint64_t kDiscoveryReceiveBudget = 131072;

// Connects to the endpoint of a URL with one of the six encrypted schemes, brings the connection under TLS,
// performs the smallest exchange that shows a usable server (IMAP CAPABILITY; SMTP EHLO with an authentication
// mechanism for passwords; POP3 greeting and QUIT) and closes it. No wait lasts beyond `deadline`. `lookup`, when
// set, resolves the host instead of the system's resolver.
[[nodiscard]] contracts::ProviderResult<void> probe_mail_endpoint(std::string_view url, const TrustRoots& roots,
                                                                  const contracts::Clock& clock,
                                                                  const contracts::CancelToken& cancel,
                                                                  Deadline deadline,
                                                                  const contracts::HostLookup& lookup = {});

}  // namespace quillpost::imap
