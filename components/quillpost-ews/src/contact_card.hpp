#pragma once
// The two mappings between an Exchange Contact item and a vCard: the item read into a card laid over the card this
// system last stored on it, and a card turned into the Contact fields Exchange accepts, in the order of its schema.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// vCard 4.0 text of the item.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_contact_to_vcard(const EwsElement& item);

// (field URI, element XML) in schema order: Body, DisplayName, GivenName, CompanyName, EmailAddresses,
// PhysicalAddresses, PhoneNumbers, JobTitle, Surname.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, contracts::ProviderError>
ews_contact_fields(const vcard::ParsedVCard& card);

// The Exchange key of each phone number of the card, in card order. A number marked as voice (neither fax nor
// pager) takes a fax or pager key only when every voice key is taken.
[[nodiscard]] std::expected<std::vector<std::string>, contracts::ProviderError> ews_phone_keys(
    const std::vector<contracts::Labelled>& phones);

}  // namespace quillpost::ews
