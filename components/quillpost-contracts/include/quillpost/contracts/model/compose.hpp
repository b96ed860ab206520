#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/importance.hpp"

namespace quillpost::contracts {

// Whose name a message is sent in.
enum class SenderMode {
    Own,
    OnBehalf,  // on behalf of the delegated owner
    SendAs,    // as the delegated owner
};
QUILLPOST_ENUM(SenderMode, Own, OnBehalf, SendAs)
QUILLPOST_MODULE(SenderMode, "quillpost_contracts::support")

// How a draft is sent. On input every key may be left out and takes its default; other keys are refused.
struct ComposeOptions {
    Importance priority = Importance::Normal;
    bool request_read_receipt = false;
    bool request_delivery_receipt = false;
    SenderMode sender_mode = SenderMode::Own;
    std::optional<std::string> delegated_owner;  // the mailbox owner for whom the user sends
    std::optional<std::string> delegated_identity;
    friend bool operator==(const ComposeOptions&, const ComposeOptions&) = default;
};
QUILLPOST_RECORD(ComposeOptions, (priority, request_read_receipt, request_delivery_receipt, sender_mode,
                                  delegated_owner, delegated_identity))
QUILLPOST_MODULE(ComposeOptions, "quillpost_contracts::support")

// One attachment of a draft, held as a part of a stored message. Other keys are refused on input.
struct DraftAttachment {
    LocalId source_id;        // the stored message that holds the part
    Fingerprint fingerprint;  // content address of the part's content
    std::string part_id;
    std::optional<std::string> filename;
    std::string mime_type;
    std::uint64_t size = 0;
    std::optional<std::string> content_id;  // of an inline part
    friend bool operator==(const DraftAttachment&, const DraftAttachment&) = default;
};
QUILLPOST_RECORD(DraftAttachment, (source_id, fingerprint, part_id, filename, mime_type, size, content_id))

// The message being composed. Other keys are refused on input.
struct Draft {
    ComposeOptions options;
    std::optional<LocalId> id;              // the stored draft message; none before it is stored
    std::optional<std::uint32_t> revision;  // the guard of the next save
    LocalId account_id;
    std::string identity_email;  // the address of the sending identity
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> in_reply_to;  // Message-ID of the message answered
    std::vector<std::string> references;     // Message-IDs for the References header
    std::vector<DraftAttachment> attachments;
    friend bool operator==(const Draft&, const Draft&) = default;
};
QUILLPOST_RECORD(Draft, (options, id, revision, account_id, identity_email, to, cc, bcc, subject, text, html,
                         in_reply_to, references, attachments))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::ComposeOptions> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    // All six, so that the array form too may stop after any element.
    static constexpr std::array<std::string_view, 6> defaulted_fields{
        "priority",    "request_read_receipt", "request_delivery_receipt",
        "sender_mode", "delegated_owner",      "delegated_identity"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::DraftAttachment> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::Draft> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"options"};
};
