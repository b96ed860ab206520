#pragma once
// Gmail message import: the caller's exact bytes put into a folder once, with their flags and keywords as labels.

#include "gmail_provider.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::gmail {

// "mail-import:" + folder id + ":" + the SHA-256 of the bytes in hexadecimal.
[[nodiscard]] std::string gmail_import_key(std::string_view folder_id, const contracts::Fingerprint& digest);

// The label ids an upload carries: the labels of the keywords and of the answered and forwarded marks (created when
// missing), the folder's, then UNREAD, STARRED, SPAM and TRASH as the flags say.
[[nodiscard]] std::vector<std::string> gmail_import_label_ids(std::vector<std::string> keyword_ids,
                                                              std::string_view folder_id,
                                                              const contracts::Flags& flags);

// Imported (Stored) when this call uploaded the message; Existing when a receipt or a search found the same bytes
// already in the mailbox (the folder's label is then added to that copy). Copies named in `request.claimed` stand
// for other messages and never count.
[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> gmail_import_message(
    GmailProvider& provider, const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
