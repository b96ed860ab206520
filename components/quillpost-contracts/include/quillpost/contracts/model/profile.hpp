#pragma once
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// A named group of accounts on this device; no account data is copied into it. Icon and colour come from the
// profile catalogue (profile_catalogue.hpp).
struct AccountProfile {
    LocalId id;
    std::string name;
    std::string icon;
    std::string colour;
    std::vector<LocalId> account_ids;
    friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};
QUILLPOST_RECORD(AccountProfile, (id, name, icon, colour, account_ids))
QUILLPOST_MODULE(AccountProfile, "quillpost_contracts::model")
QUILLPOST_DOC(AccountProfile, " Device-local account grouping; no account data is copied.")

// A profile to create (no id) or change. Read only.
struct AccountProfileInput {
    std::optional<LocalId> id;
    std::string name;
    std::string icon;
    std::string colour;
    std::vector<LocalId> account_ids;
    friend bool operator==(const AccountProfileInput&, const AccountProfileInput&) = default;
};
QUILLPOST_RECORD(AccountProfileInput, (id, name, icon, colour, account_ids))
QUILLPOST_MODULE(AccountProfileInput, "quillpost_contracts::model")

// All profiles with the catalogues that the profile editor offers. Written only.
// The record writer below writes it as {profiles, active_profile_id, icons, colours}, each id as a decimal string
// and no active profile as null.
struct AccountProfileState {
    std::vector<AccountProfile> profiles;  // in the user's order
    std::optional<LocalId> active_profile_id;
    std::vector<std::string> icons;    // catalogue order
    std::vector<std::string> colours;  // palette order
    friend bool operator==(const AccountProfileState&, const AccountProfileState&) = default;
};
QUILLPOST_RECORD(AccountProfileState, (profiles, active_profile_id, icons, colours))
QUILLPOST_MODULE(AccountProfileState, "quillpost_contracts::model")

// A profile created together with a new account. Read only.
struct NewAccountProfile {
    // Repeating an add with the same request id refers to the same new profile.
    std::string request_id;
    std::string name;
    std::string icon;
    std::string colour;
    friend bool operator==(const NewAccountProfile&, const NewAccountProfile&) = default;
};
QUILLPOST_RECORD(NewAccountProfile, (request_id, name, icon, colour))
QUILLPOST_MODULE(NewAccountProfile, "quillpost_contracts::model")

// The profile choice made while an account is added, applied in the same step as the new account. Read only.
struct AccountProfileSelection {
    std::vector<LocalId> profile_ids;  // required; may be empty
    std::optional<NewAccountProfile> new_profile;
    friend bool operator==(const AccountProfileSelection&, const AccountProfileSelection&) = default;
};
QUILLPOST_RECORD(AccountProfileSelection, (profile_ids, new_profile))
QUILLPOST_MODULE(AccountProfileSelection, "quillpost_contracts::model")
QUILLPOST_DOC(AccountProfileSelection, " Atomic grouping intent for a newly connected account.")

}  // namespace quillpost::contracts
