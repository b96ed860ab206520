#pragma once
// The shared records that the message formats read and produce. Stand-ins until the contracts component
// declares them; nothing outside this header may depend on how they are spelled here.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::mime {

using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using Fingerprint = std::array<std::uint8_t, 32>;

struct RemoteRef {
    std::int64_t account_id = 1;
    std::string remote_id;
    std::optional<std::string> remote_rev;
    bool operator==(const RemoteRef&) const = default;
};

struct Flags {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool forwarded = false;
    bool draft = false;
    bool deleted = false;
    bool junk = false;
    bool operator==(const Flags&) const = default;
};

struct Address {
    std::optional<std::string> name;
    std::string email;
    bool operator==(const Address&) const = default;
};

struct AttachmentMeta {
    std::string part_id;
    std::optional<std::string> filename;
    std::string mime_type;
    std::uint64_t size = 0;
    std::optional<std::string> content_id;
    std::optional<Fingerprint> blob_ref;
    bool operator==(const AttachmentMeta&) const = default;
};

enum class Importance { Low, Normal, High };
enum class SenderMode { Own, OnBehalf, SendAs };

struct ComposeOptions {
    Importance priority = Importance::Normal;
    bool request_read_receipt = false;
    bool request_delivery_receipt = false;
    SenderMode sender_mode = SenderMode::Own;
    std::optional<std::string> delegated_owner;
    std::optional<std::string> delegated_identity;
    bool operator==(const ComposeOptions&) const = default;
};

struct MessageSummary {
    RemoteRef remote;
    RemoteRef folder;
    std::optional<std::string> message_id;
    std::optional<std::string> thread_id;
    std::uint64_t size = 0;
    DateTime received_at{};
    std::optional<DateTime> sent_at;
    std::vector<Address> from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::vector<Address> reply_to;
    std::string subject;
    std::string snippet;
    Flags flags;
    std::vector<std::string> keywords;
    Importance importance = Importance::Normal;
    bool has_attachments = false;
    std::vector<AttachmentMeta> attachments;
};

struct SmtpEnvelope {
    bool request_delivery_receipt = false;
    std::string from;
    std::vector<std::string> to;
    bool operator==(const SmtpEnvelope&) const = default;
};

enum class ProviderErrorKind { NotFound, TooLarge, Unsupported, Protocol };

struct ProviderError {
    ProviderErrorKind kind = ProviderErrorKind::Protocol;
    std::string detail;
    std::uint64_t limit = 0;
};

inline ProviderError protocol_error(std::string text) {
    return {ProviderErrorKind::Protocol, std::move(text), 0};
}

}  // namespace quillpost::mime
