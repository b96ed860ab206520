#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/importance.hpp"

namespace quillpost::contracts {

// The state of a source message that a transfer restores at the destination. Read only.
struct MessageMeta {
    DateTime received_at;
    Flags flags;
    std::vector<std::string> keywords;  // in the stored order, not a sorted set
    friend bool operator==(const MessageMeta&, const MessageMeta&) = default;
};
QUILLPOST_RECORD(MessageMeta, (received_at, flags, keywords))

// One message of a mail transfer plan (the `sources` of a copy or move job's plan). Read only.
struct TransferSource {
    std::string subject;  // empty when missing
    LocalId id;
    RemoteRef remote;  // on the source server
    LocalId folder_id;
    std::uint64_t size = 0;
    std::optional<Fingerprint> cached;  // the raw message's content address when it is stored locally
    MessageMeta meta;
    Importance importance = Importance::Normal;
    std::vector<LocalId> categories;
    // Kept in whatever unit the plan's writer chose; it must come back unchanged.
    std::optional<std::int64_t> followup_due;
    bool followup_done = false;
    friend bool operator==(const TransferSource&, const TransferSource&) = default;
};
QUILLPOST_RECORD(TransferSource, (subject, id, remote, folder_id, size, cached, meta, importance, categories,
                                  followup_due, followup_done))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::TransferSource> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"subject"};
};
