#pragma once
// What the claim of the offline queue hands the replay (`ClaimedLocalOp`), and what the outbound guard keeps of
// the operation it holds until that operation's completion (`HeldOperation`).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/records/replay_payloads.hpp"
#include "quillpost/store/records/send_payload.hpp"

namespace quillpost::store {

// A managed draft as its queued upload found it at the claim.
struct DraftUploadContext {
    contracts::LocalId account_id;
    contracts::LocalId draft_id;
    std::uint32_t revision = 0;  // the revision the upload carries; the draft may have moved on since
    std::uint8_t version = 2;
    contracts::Fingerprint blob_ref;  // the bytes to upload; the operation holds one reference on them
    contracts::RemoteRef folder;      // the server Drafts folder the upload aims at
    std::optional<contracts::Flags> flags;
    // The draft's server copy when the upload started: none for a first upload.
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_rev;
    friend bool operator==(const DraftUploadContext&, const DraftUploadContext&) = default;
};

// A queued send as the claim validated it against its draft.
struct SubmissionContext {
    contracts::LocalId account_id;
    contracts::LocalId operation_id;
    contracts::LocalId draft_id;
    std::uint32_t revision = 0;
    contracts::Fingerprint blob_ref;  // the frozen message; the operation holds one reference on it
    contracts::SmtpEnvelope envelope;
    bool save_to_sent = false;
    std::optional<std::string> draft_remote_id;          // the draft's uploaded server copy
    std::optional<std::string> drafts_folder_remote_id;  // the server Drafts folder holding it
    contracts::Flags flags;                               // for the server copy: the draft's, seen set
    records::SendProgressState progress = records::SendProgressState::Preparing;
    std::optional<records::SendReceipt> receipt;  // present once confirmed
    friend bool operator==(const SubmissionContext&, const SubmissionContext&) = default;
};

namespace claimed {

struct FlagChange {
    // The payload's messages, then its drafts' server copies, of the claimed row and of the rows joined to it.
    std::vector<contracts::RemoteRef> targets;
    contracts::FlagsPatch patch;
    contracts::DateTime created_at;
    friend bool operator==(const FlagChange&, const FlagChange&) = default;
};
struct Collaboration {
    records::CollaborationOperation target;
    friend bool operator==(const Collaboration&, const Collaboration&) = default;
};
struct Deletion {
    std::vector<contracts::RemoteRef> targets;  // 1 to 256
    friend bool operator==(const Deletion&, const Deletion&) = default;
};
struct DraftDiscard {
    std::vector<contracts::RemoteRef> targets;  // the discarded draft's server copy, without a revision
    friend bool operator==(const DraftDiscard&, const DraftDiscard&) = default;
};
struct Trash {
    records::TrashOperation operation;
    friend bool operator==(const Trash&, const Trash&) = default;
};
struct DraftUpload {
    DraftUploadContext upload;
    friend bool operator==(const DraftUpload&, const DraftUpload&) = default;
};
// A send found part-way through its submission: the claim failed it instead of sending it again, holds nothing,
// and the caller may claim once more.
struct SubmissionUnconfirmed {
    friend bool operator==(const SubmissionUnconfirmed&, const SubmissionUnconfirmed&) = default;
};
struct Submission {
    SubmissionContext submission;
    friend bool operator==(const Submission&, const Submission&) = default;
};

}  // namespace claimed

using ClaimedLocalOp =
    std::variant<claimed::FlagChange, claimed::Collaboration, claimed::Deletion, claimed::DraftDiscard, claimed::Trash,
                 claimed::DraftUpload, claimed::SubmissionUnconfirmed, claimed::Submission>;

// The operation an outbound guard holds between its claim and its completion. The completions guard their writes
// with `operation_id` and `attempt` (the row must still be in flight with that count) and check by the copies
// that they complete the kind of operation they were made for.
struct HeldOperation {
    contracts::LocalId operation_id;
    std::uint32_t attempt = 0;  // the count the claim wrote
    bool deletion = false;      // a Deletion or DraftDiscard claim
    std::optional<contracts::LocalId> discarded_draft;  // the draft-discard form
    std::optional<DraftUploadContext> draft_upload;
    std::optional<SubmissionContext> submission;
    std::optional<records::CollaborationOperation> collaboration;
    std::optional<records::TrashOperation> trash;
    // Flag changes queued right behind a claimed one with the same patch, claimed and settled with it: each row
    // with the attempt count the claim wrote.
    std::vector<std::pair<contracts::LocalId, std::uint32_t>> joined_flag_changes;

    bool is_flag_change() const noexcept {
        return !deletion && !draft_upload && !submission && !collaboration && !trash;
    }
};

}  // namespace quillpost::store
