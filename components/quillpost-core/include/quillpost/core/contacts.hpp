#pragma once
// Address books and contact saving: a new contact's vCard is written from the draft, an edit keeps the stored
// card and replaces only the edited properties. Brings in Boost.Asio.

#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxContactFieldBytes = 65536;
inline constexpr std::size_t kMaxContactListEntries = 50;
inline constexpr std::size_t kMaxContactValueBytes = 4096;

// Every address book of the accounts not being removed; read-only for server accounts without contact writing.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::AddressBook>, contracts::CoreError>>
list_addressbooks(const Core& core);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Contact, contracts::CoreError>> upsert_contact(
    const Core& core, contracts::ContactDraft draft);

// The card the draft describes, before the vCard reader normalises it.
[[nodiscard]] std::string draft_vcard(const contracts::ContactDraft& draft, const std::string& uid);

}  // namespace quillpost::core
