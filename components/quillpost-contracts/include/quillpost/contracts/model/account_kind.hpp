#pragma once
#include <array>
#include <string_view>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// Which provider serves an account.
enum class AccountKind { Ruzuvir, ExchangeEws, MicrosoftGraph, Imap, CalDav, Pop3, Gmail, Local };
QUILLPOST_ENUM(AccountKind, Ruzuvir, ExchangeEws, MicrosoftGraph, Imap, CalDav, Pop3, Gmail, Local)
QUILLPOST_MODULE(AccountKind, "quillpost_contracts::model")

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::EnumTraits<quillpost::contracts::AccountKind> {
    // The `kind` column of the accounts table admits exactly these spellings.
    static constexpr std::array<std::string_view, 8> store_names{"ruzuvir", "ews",  "graph", "imap",
                                                                 "caldav",  "pop3", "gmail", "local"};
};
