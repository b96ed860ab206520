#pragma once
#include <array>
#include <string_view>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/sync_window.hpp"

namespace quillpost::contracts {

// An account's offline download policy; also kept by the store as JSON text in its settings table. Both keys are
// required on input and other keys are refused.
struct MailDownloadPolicy {
    bool download_on_open = false;  // download a message's content when it is opened
    SyncWindow window;              // how much mail is kept for offline use
    friend bool operator==(const MailDownloadPolicy&, const MailDownloadPolicy&) = default;
};
QUILLPOST_RECORD(MailDownloadPolicy, (download_on_open, window))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::MailDownloadPolicy> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};
