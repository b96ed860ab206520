/*
 * Gives each message that reading or composing mail may show to the user one constant, pairing a
 * dotted key with its English wording. Each key is "mime." followed by the constant's name without
 * its leading k, so a renamed constant needs its key changed too for the pattern to hold. Being
 * inline constexpr, the constants can be included from many sources without duplicate definitions.
 */
#pragma once
// The user-facing texts of the message formats, each once.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::mime::detail {

namespace texts {
inline constexpr contracts::Text kNotAMessage{"mime.NotAMessage", "Not a valid MIME message"};
inline constexpr contracts::Text kInvalidMime{"mime.InvalidMime", "Invalid MIME"};
inline constexpr contracts::Text kTooDeeplyNested{
    "mime.TooDeeplyNested", "The rest of this message is nested too deeply to be shown; its parts are left out."};

inline constexpr contracts::Text kOwnWithDelegate{"mime.OwnWithDelegate",
                                                  "An own-account message cannot use a delegated sender"};
inline constexpr contracts::Text kChooseIdentity{"mime.ChooseIdentity", "Choose your own sending identity"};
inline constexpr contracts::Text kDelegateMismatch{"mime.DelegateMismatch",
                                                   "Delegated sender does not match the selected identity"};
// One text stands for three different limits, so the user is not told which of them was passed.
inline constexpr contracts::Text kTooMany{"mime.TooMany", "Too many recipients, attachments or reference headers"};
inline constexpr contracts::Text kBadHeader{"mime.BadHeader",
                                            "Message header is too large or contains a control character"};
inline constexpr contracts::Text kBadReference{"mime.BadReference", "Invalid message reference identifier"};
inline constexpr contracts::Text kBadMediaType{"mime.BadMediaType", "Invalid attachment media type"};
// Covers a value such as "text/plain; charset=utf-8", where the type itself is well formed but a
// parameter follows it.
inline constexpr contracts::Text kMediaTypeParameters{
    "mime.MediaTypeParameters", "Attachment media type must be a type/subtype without parameters"};
inline constexpr contracts::Text kBadContentId{"mime.BadContentId", "Invalid inline content identifier"};
inline constexpr contracts::Text kReceiptSender{"mime.ReceiptSender",
                                                "Choose a valid sender before requesting a read receipt"};
// The ASCII form is the Punycode one: bücher.example has to be entered as xn--bcher-kva.example.
inline constexpr contracts::Text kBadMailbox{
    "mime.BadMailbox", "Enter a valid ASCII mailbox address; international domains need their ASCII form"};
inline constexpr contracts::Text kNoRecipient{"mime.NoRecipient", "Add at least one recipient before sending"};
inline constexpr contracts::Text kConstructionFailed{"mime.ConstructionFailed", "MIME construction failed"};
}  // namespace texts

}  // namespace quillpost::mime::detail
