#pragma once
// The connected state of an Exchange account: what a successful connection check built, shared read-only by every
// operation that runs while it is current, and replaced as a whole by the next check.

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "session.hpp"

namespace quillpost::ews {

// Resolved by the connection check, in this order; a mailbox that lacks one cannot be connected.
inline constexpr std::array<std::string_view, 10> kDistinguishedFolders{
    "msgfolderroot", "inbox", "drafts", "sentitems", "deleteditems",
    "junkemail",     "outbox", "calendar", "contacts",  "tasks"};

struct EwsConnection {
    EwsSession transport;
    std::string mailbox;  // the account's address: the mailbox of every distinguished folder reference
    std::string colour;
    std::map<std::string, std::string, std::less<>> folders;  // distinguished name -> folder id
};

}  // namespace quillpost::ews
