#pragma once
#include <cstdint>
#include <optional>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// What an account's provider supports. Also the exact text of the store column `capabilities_json`, whose reader
// requires every boolean and lets the two limits be missing.
struct CapabilitySet {
    bool mail = false;
    bool mail_import = false;
    bool mail_push = false;
    bool server_threads = false;
    bool server_search = false;
    bool arbitrary_keywords = false;
    std::optional<std::uint32_t> keyword_limit;     // none: no limit
    std::optional<std::uint64_t> max_message_size;  // bytes; none: no limit
    bool folder_hierarchy = false;
    bool multi_folder_message = false;
    bool move_within_account = false;
    bool drafts_on_server = false;
    bool sent_on_server = false;
    bool vacation_response = false;
    bool server_rules = false;
    bool shared_mailboxes = false;
    bool calendar = false;
    bool calendar_ical_native = false;
    bool freebusy = false;
    bool scheduling = false;
    bool tasks = false;
    bool contacts = false;
    bool directory_search = false;
    bool oauth = false;

    friend bool operator==(const CapabilitySet&, const CapabilitySet&) = default;
};
QUILLPOST_RECORD(CapabilitySet,
                 (mail, mail_import, mail_push, server_threads, server_search, arbitrary_keywords, keyword_limit,
                  max_message_size, folder_hierarchy, multi_folder_message, move_within_account, drafts_on_server,
                  sent_on_server, vacation_response, server_rules, shared_mailboxes, calendar, calendar_ical_native,
                  freebusy, scheduling, tasks, contacts, directory_search, oauth))
QUILLPOST_MODULE(CapabilitySet, "quillpost_contracts::provider")

}  // namespace quillpost::contracts
