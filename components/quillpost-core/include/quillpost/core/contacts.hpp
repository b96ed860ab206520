#pragma once
// Address books and contact saving: a new contact's vCard is written from the draft, an edit keeps the stored
// card and replaces only the edited properties. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/address.hpp"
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

// Which contacts a listing shows: all address books when `book_ids` is absent.
struct ContactQuery {
    std::optional<std::vector<contracts::LocalId>> book_ids;
    std::string search;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
};

[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Contact>, contracts::CoreError>>
list_contacts(const Core& core, ContactQuery query);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Contact, contracts::CoreError>> get_contact(
    const Core& core, contracts::LocalId id);

// Deletes the contact last read at `expected_revision`; a server contact's account is asked to synchronise.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_contact(
    const Core& core, contracts::LocalId id, contracts::Fingerprint expected_revision);

// The composer's completion from the stored mail: the senders whose From line has words beginning with the typed
// words, newest first, at most kMaxSenderCompletions (the address books are asked through list_contacts).
inline constexpr std::uint32_t kMaxSenderCompletions = 10;
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Address>, contracts::CoreError>>
complete_sender_addresses(const Core& core, std::string typed);

// The card the draft describes, before the vCard reader normalises it.
[[nodiscard]] std::string draft_vcard(const contracts::ContactDraft& draft, const std::string& uid);

}  // namespace quillpost::core
