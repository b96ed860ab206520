#pragma once
// What the discovery steps share: the label rule of host names and the shape of a settings proposal.

#include <string>
#include <string_view>

#include "quillpost/imap/discovery.hpp"

namespace quillpost::imap {

// Every dot-separated label 1 to 63 ASCII letters, digits and "-", neither first nor last a "-"; no length limit
// on the whole name.
[[nodiscard]] bool dns_labels_are_valid(std::string_view name);

// One incoming and one outgoing endpoint URL and the user name to suggest.

[[nodiscard]] SettingsProposal mail_settings_proposal(std::string_view address, bool imap, std::string incoming_url,
                                                      std::string outgoing_url, std::string username);

}  // namespace quillpost::imap
