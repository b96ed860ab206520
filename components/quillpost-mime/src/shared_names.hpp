#pragma once
// The shared records' names as the component's own sources use them, without the `contracts::` prefix.

#include "quillpost/mime/shared_records.hpp"

namespace quillpost::mime {

using contracts::Address;
using contracts::AttachmentMeta;
using contracts::ComposeOptions;
using contracts::DateTime;
using contracts::Fingerprint;
using contracts::Flags;
using contracts::Importance;
using contracts::MessageBytes;
using contracts::MessageState;
using contracts::MessageSummary;
using contracts::ProviderError;
using contracts::RemoteRef;
using contracts::SenderMode;
using contracts::SmtpEnvelope;

}  // namespace quillpost::mime
