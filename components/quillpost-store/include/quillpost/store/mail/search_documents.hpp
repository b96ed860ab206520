#pragma once
// The full-text document of one message and the header record it is built from. A server delta's envelope is the
// provider's MessageSummary (server reference, folder, headers, size, received time, flags, keywords, importance);
// the store keeps its headers as a MessageEnvelope.

#include <span>
#include <string>

#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::store {

// Each address as its name (empty without one), a space and its address; joined with single spaces.
std::string join_addresses_for_search(std::span<const contracts::Address> addresses);

// Subject, From and To (Cc, Bcc and Reply-To are not indexed), the body as given, and the attachments' file names
// joined with single spaces (attachments without a name add nothing).
records::SearchDocument build_search_document(const MessageEnvelope& envelope, std::string body);

// The header columns of a server message.
MessageEnvelope envelope_headers(const contracts::MessageSummary& summary);

}  // namespace quillpost::store
