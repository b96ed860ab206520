/*
 * Gives the local AI component its wording as compile-time constants, a key and an English
 * sentence apiece, so that code picks a constant instead of writing text in place. The key is
 * "ai." followed by the constant's name without its leading k, so a rename has to touch both.
 * Where a sentence holds {} the caller supplies the values in the order they appear, and some
 * constants are fragments that fill such a gap or plain results, not failures. Figures such as
 * 16,000 and 128 are spelled out in the words, so changing the limit they quote means changing the
 * sentence too.
 */
#pragma once
// The user-facing texts of local AI, each once. Every failure of this component is a CoreError with the code
// "Protocol", not retryable, carrying one of these sentences.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::ai::texts {

// State operations.
inline constexpr contracts::Text kAcceptEmbeddingTerms{"ai.AcceptEmbeddingTerms",
                                                       "Accept the EmbeddingGemma terms before downloading"};
inline constexpr contracts::Text kNotEnoughSpace{"ai.NotEnoughSpace",
                                                 "There is not enough free space for the AI models"};
inline constexpr contracts::Text kChooseLaterOrNever{"ai.ChooseLaterOrNever", "Choose Later or Never"};
// Says that AI is off and nothing more; kActivateFirst is the one that also tells the user to
// finish the download.
inline constexpr contracts::Text kAiNotActive{"ai.AiNotActive", "AI is not active"};
inline constexpr contracts::Text kSettingsNotSaved{"ai.SettingsNotSaved", "AI settings could not be saved"};
inline constexpr contracts::Text kModelFilesInaccessible{"ai.ModelFilesInaccessible",
                                                         "AI model files could not be accessed"};

// Manifest.
inline constexpr contracts::Text kManifestInvalid{"ai.ManifestInvalid", "AI model manifest is invalid"};
// parse_model_manifest reports its faults with kManifestInvalid, so this sentence and the next are
// for checks made on a manifest besides parsing it.
inline constexpr contracts::Text kSelectionInvalid{"ai.SelectionInvalid", "AI model selection manifest is invalid"};
// "Incomplete or unsafe" matches what is_safe_model_filename refuses: an entry with size_bytes 0
// or a digest of 63 digits is incomplete, a file name with a path separator or a URL off the hub
// is unsafe.
inline constexpr contracts::Text kManifestUnsafe{"ai.ManifestUnsafe", "AI model manifest is incomplete or unsafe"};

// Worker.
inline constexpr contracts::Text kDownloadClientFailed{"ai.DownloadClientFailed", "AI download client could not start"};
// Speaks of a runtime that is not there to be used; one that is present but fails to launch has
// kRuntimeNotStarted.
inline constexpr contracts::Text kRuntimeNotAvailable{"ai.RuntimeNotAvailable",
                                                      "The local AI runtime is not available"};
// An id can be well formed and still have no entry, in which case ModelManifest::find answers
// nullptr. The fallback model has its own sentence below, so the message tells which of the two
// ids failed.
inline constexpr contracts::Text kSelectedModelMissing{"ai.SelectedModelMissing",
                                                       "The selected AI model is not in the manifest"};
inline constexpr contracts::Text kFallbackModelMissing{"ai.FallbackModelMissing",
                                                       "The fallback AI model is not in the manifest"};

// Model download and check.
inline constexpr contracts::Text kDownloadFailed{"ai.DownloadFailed", "AI model download failed"};
// Covers excess bytes alone. A file that ends short of size_bytes has to be reported with
// kSizeMismatch, which gives both counts.
inline constexpr contracts::Text kSizeExceedsManifest{"ai.SizeExceedsManifest", "AI model size exceeds manifest"};
// The check did not run to its end, so this says nothing about whether the file is good; a
// finished check that failed has kDigestMismatch or kSizeMismatch.
inline constexpr contracts::Text kVerificationStopped{"ai.VerificationStopped", "AI model verification stopped"};
// Each with what went wrong: the address asked (host and path), the server's status, the reason no answer came,
// or the digest or size expected and found.
inline constexpr contracts::Text kDownloadFailedFrom{"ai.DownloadFailedFrom", "AI model download failed: {}: {}"};
// The address comes first, the status second: a 404 reads "... rejected the download: <host and
// path> answered with HTTP status 404".
inline constexpr contracts::Text kDownloadRejectedWith{
    "ai.DownloadRejectedWith", "AI model server rejected the download: {} answered with HTTP status {}"};
// A server that ignores a range request answers 200 and sends the file from byte 0, where a
// resumed part would come with 206. Appending that body to a partial file would corrupt it, so a
// success status can still end up here.
inline constexpr contracts::Text kNoResumeWith{
    "ai.NoResumeWith", "AI model server did not support resume: {} answered with HTTP status {}"};
// The server did send a part, but not the one asked for. If 1,000 bytes are already on disk and
// the part starts at byte 900, appending it would repeat 100 bytes and spoil the digest.
inline constexpr contracts::Text kWrongByteRangeFrom{"ai.WrongByteRangeFrom",
                                                     "AI model server returned the wrong byte range: {}"};
// Trust in the manifest's URL does not carry over to where a redirect leads, so the new address
// needs its own is_trusted_model_url check. The gap names the address that was refused.
inline constexpr contracts::Text kUntrustedRedirectTo{"ai.UntrustedRedirectTo",
                                                      "AI model download redirected to an untrusted host: {}"};
// Takes the address and then the reason, as kDownloadFailedFrom does, but says that the transfer
// had already begun.
inline constexpr contracts::Text kDownloadInterruptedFrom{"ai.DownloadInterruptedFrom",
                                                          "AI model download interrupted: {}: {}"};
// Expected comes before found. Both values are digests in text form, so swapping them would go
// unnoticed by the compiler and send the reader after the wrong one. Model::sha256 is lower case,
// so the two can be compared by eye.
inline constexpr contracts::Text kDigestMismatch{
    "ai.DigestMismatch", "AI model checksum or size did not match the manifest: SHA-256 {} expected, {} found"};
// Opens with the same words as kDigestMismatch and differs in the evidence. With 1,000 and 999 it
// ends "1000 bytes expected, 999 found"; the unit is already in the sentence, so the arguments are
// bare numbers.
inline constexpr contracts::Text kSizeMismatch{
    "ai.SizeMismatch", "AI model checksum or size did not match the manifest: {} bytes expected, {} found"};
// Why no answer came.
inline constexpr contracts::Text kHostNotFound{"ai.HostNotFound", "the host name was not found"};
// The reasons in this group start in lower case and have no full stop because they complete
// another sentence: put into the second gap of kDownloadFailedFrom, this one gives "AI model
// download failed: <host and path>: the server refused the connection or could not be reached".
inline constexpr contracts::Text kNoConnection{"ai.NoConnection",
                                               "the server refused the connection or could not be reached"};
// is_trusted_model_url accepts https alone, so a failed TLS handshake ends the attempt; there is
// no plain HTTP address to fall back to.
inline constexpr contracts::Text kSecureConnectionFailed{"ai.SecureConnectionFailed",
                                                         "the secure connection could not be established"};
inline constexpr contracts::Text kNoAnswerInTime{"ai.NoAnswerInTime", "the server did not answer in time"};
inline constexpr contracts::Text kConnectionBroke{"ai.ConnectionBroke", "the connection broke off"};
// A build whose manifest still holds the placeholders of the model addresses and digests.
inline constexpr contracts::Text kModelsNotConfigured{
    "ai.ModelsNotConfigured", "This build has no download addresses for the AI models, so they cannot be downloaded"};

// The local inference server.
inline constexpr contracts::Text kPortNotAllocated{"ai.PortNotAllocated", "Local AI port could not be allocated"};
// Getting a free port and learning its number are separate steps that can fail separately, hence
// two sentences.
inline constexpr contracts::Text kPortNotRead{"ai.PortNotRead", "Local AI port could not be read"};
// The key is made afresh for a server start, so this can occur on a restart even though an earlier
// start succeeded.
inline constexpr contracts::Text kKeyNotGenerated{"ai.KeyNotGenerated", "Local AI key could not be generated"};
// The key also goes into a file in the key folder. A folder that cannot be written therefore stops
// the server from starting, even when the key itself was generated.
inline constexpr contracts::Text kKeyNotSaved{"ai.KeyNotSaved", "Local AI key could not be saved"};
// start_local_llm tries a single build, so this can describe the GPU build while the CPU build is
// still to be tried by ensure_local_llm.
inline constexpr contracts::Text kRuntimeNotStarted{"ai.RuntimeNotStarted", "Local AI runtime could not start"};
// "Repeatedly" rests on ServerSlot::failures and kMaxServerFailures, which is 3. The count is not
// reset by a server that later runs well, so one failure in the morning and two in the evening add
// up to three.
inline constexpr contracts::Text kRuntimeStoppedRepeatedly{"ai.RuntimeStoppedRepeatedly",
                                                           "The local AI runtime stopped repeatedly"};
// A launched process is not yet a usable server: the model has to load first, and kReadinessLimit
// allows 90 seconds for that. This is why the sentence is separate from kRuntimeNotStarted.
inline constexpr contracts::Text kRuntimeCouldNotLoad{"ai.RuntimeCouldNotLoad",
                                                      "The local AI runtime could not load the model"};

// The exchange.
inline constexpr contracts::Text kQueueStopped{"ai.QueueStopped", "Local AI queue stopped"};
// The counterpart of LocalNoAnswer: no answer head arrived, so there is no status to report. Once
// a status exists, kRejected is the fitting sentence.
inline constexpr contracts::Text kNoAnswer{"ai.NoAnswer", "The local AI runtime did not answer"};
inline constexpr contracts::Text kRejected{"ai.Rejected", "The local AI runtime rejected the request"};
// Belongs to LocalAnswer::too_large. That flag has to be looked at before the body is parsed,
// because the body then holds only what fit, and JSON cut in the middle would be misreported as
// kInvalidData.
inline constexpr contracts::Text kTooLarge{"ai.TooLarge", "The local AI response is too large"};
inline constexpr contracts::Text kInvalidData{"ai.InvalidData", "The local AI runtime returned invalid data"};
// The answer could be read but carried no text, unlike kInvalidData, where the answer itself made
// no sense. kNoPlan draws the same line for planning.
inline constexpr contracts::Text kNoText{"ai.NoText", "The local AI runtime returned no text"};
inline constexpr contracts::Text kNoPlan{"ai.NoPlan", "The local AI runtime returned no plan"};
inline constexpr contracts::Text kInvalidStructuredOutput{"ai.InvalidStructuredOutput",
                                                          "The local AI runtime returned invalid structured output"};
// Differs from kInvalidStructuredOutput in level: there the output does not have the required
// form, here what it describes is not an acceptable plan.
inline constexpr contracts::Text kInvalidPlan{"ai.InvalidPlan", "The local AI runtime returned an invalid plan"};

// The speed test.
inline constexpr contracts::Text kSpeedTestNotFinished{"ai.SpeedTestNotFinished",
                                                       "The local AI speed test did not finish"};
// The speed test has its own versions of the exchange's sentences, so a failed measurement is not
// mistaken for a failed writing request.
inline constexpr contracts::Text kSpeedTestRejected{"ai.SpeedTestRejected", "The local AI speed test was rejected"};
inline constexpr contracts::Text kSpeedTestInvalidData{"ai.SpeedTestInvalidData",
                                                       "The local AI speed test returned invalid data"};
// The count is that of kSpeedTestTokens, and is_valid_benchmark also wants a positive finite
// speed. A run that stops at 127 tokens does not count, and neither does one of 128 tokens with a
// speed of 0.
inline constexpr contracts::Text kSpeedTestNoTimings{"ai.SpeedTestNoTimings",
                                                     "The local AI speed test did not generate 128 timed tokens"};

// Rewriting.
inline constexpr contracts::Text kSelectUpTo{"ai.SelectUpTo", "Select up to 16,000 characters to rewrite"};
inline constexpr contracts::Text kChooseLanguage{"ai.ChooseLanguage", "Choose a supported writing language"};
// The fault lies in the presets document, not in what the user chose; an unknown preset in a sound
// document is kChoosePreset.
inline constexpr contracts::Text kPresetContractInvalid{"ai.PresetContractInvalid", "AI preset contract is invalid"};
inline constexpr contracts::Text kChoosePreset{"ai.ChoosePreset", "Choose a supported rewrite preset"};
// The outcome is unknown, so the sentence must not invite a plain retry: repeating an action that
// did complete could send a second message or create a second appointment.
inline constexpr contracts::Text kPreviousActionMayHaveCompleted{
    "ai.PreviousActionMayHaveCompleted",
    "The previous action may have completed. Check Mail or Calendar before trying again"};
inline constexpr contracts::Text kRequestKeyOfAnotherPlan{"ai.RequestKeyOfAnotherPlan",
                                                          "Request key belongs to another plan"};
inline constexpr contracts::Text kAssistantPlanExpired{"ai.AssistantPlanExpired",
                                                       "Assistant plan expired. Ask Quillpost again"};
inline constexpr contracts::Text kEnterShortRequest{"ai.EnterShortRequest", "Enter a short request for Quillpost"};
inline constexpr contracts::Text kChooseValidTimezone{"ai.ChooseValidTimezone", "Choose a valid timezone"};
inline constexpr contracts::Text kActivateFirst{"ai.ActivateFirst",
                                                "Activate AI and finish the verified model download first"};
// The file may well be on disk, but without a passed check it is not used; kModelMissing is for a
// file that is not there.
inline constexpr contracts::Text kModelNotVerified{"ai.ModelNotVerified", "The local language model is not verified"};
inline constexpr contracts::Text kModelMissing{"ai.ModelMissing", "The local language model is missing"};
// One sentence for both ends of the range: a rewrite with no text, and one beyond
// kMaxRewriteBytes, for example 30,000 bytes against the limit of 24,000.
inline constexpr contracts::Text kEmptyOrOversizedRewrite{"ai.EmptyOrOversizedRewrite",
                                                          "Local AI returned an empty or oversized rewrite"};
// A word that carries a fact is in the rewrite but not in the selection. Turning "Meet at 10" into
// "Meet at 11" breaks both rules at once, as "11" is introduced and "10" is dropped, and one
// sentence has to be chosen.
inline constexpr contracts::Text kIntroducedFact{"ai.IntroducedFact", "Local AI introduced an unsupported fact"};
// The comparison is by membership, so a selection that says "10" twice and a rewrite that says it
// once do not lead here; leaving "10" out altogether does.
inline constexpr contracts::Text kDroppedFact{"ai.DroppedFact", "Local AI dropped a required fact"};
// The model's answer is awaited, so the user can turn AI off between the request and the answer.
// The sentence then takes the place of the finished text.
inline constexpr contracts::Text kDisabledDuringRewrite{"ai.DisabledDuringRewrite", "AI was disabled during rewriting"};
inline constexpr contracts::Text kDisabledDuringPlanning{"ai.DisabledDuringPlanning",
                                                         "AI was disabled during planning"};

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Compose assistance.
inline constexpr contracts::Text kEnterInstruction{"ai.EnterInstruction", "Enter a brief AI instruction and try again"};
inline constexpr contracts::Text kChooseMessageToAnswer{"ai.ChooseMessageToAnswer", "Choose a message to answer"};
inline constexpr contracts::Text kReplyNeedsConversation{"ai.ReplyNeedsConversation",
                                                         "Suggested reply requires a conversation"};
inline constexpr contracts::Text kEnterPoints{"ai.EnterPoints", "Enter up to 30 points in the message body first"};
inline constexpr contracts::Text kWriteBeforeSubject{
    "ai.WriteBeforeSubject", "Write the message or choose a conversation before suggesting a subject"};
inline constexpr contracts::Text kOtherAccountConversation{"ai.OtherAccountConversation",
                                                           "The conversation belongs to another account"};
// The text of the conversation has to be on this computer before it can be given to the local
// model.
inline constexpr contracts::Text kDownloadConversation{"ai.DownloadConversation",
                                                       "Download the conversation before composing with AI"};
inline constexpr contracts::Text kEmptyOrOversizedDraft{"ai.EmptyOrOversizedDraft",
                                                        "Local AI returned an empty or oversized draft"};
// Drafting splits what rewriting calls an unsupported fact into two sentences, this one for dates
// and numbers and the next for addresses and links, so the user knows what to look for.
inline constexpr contracts::Text kUnsupportedNumber{"ai.UnsupportedNumber",
                                                    "Local AI introduced an unsupported date or number"};
inline constexpr contracts::Text kUnsupportedAddress{"ai.UnsupportedAddress",
                                                     "Local AI introduced an unsupported address or link"};
// The reverse of the two sentences above: something in the notes is missing from the draft. Plain
// numbers are not in its list, whereas kUnsupportedNumber does name them.
inline constexpr contracts::Text kOmittedFromNotes{
    "ai.OmittedFromNotes", "Local AI omitted a date, address, link or placeholder from the notes"};
inline constexpr contracts::Text kInvalidSubject{"ai.InvalidSubject", "Local AI returned an invalid subject"};
inline constexpr contracts::Text kDroppedReplyPrefix{"ai.DroppedReplyPrefix",
                                                     "Local AI dropped the reply subject prefix"};
inline constexpr contracts::Text kDisabledDuringComposition{"ai.DisabledDuringComposition",
                                                            "AI was disabled during composition"};

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// The assistant.
inline constexpr contracts::Text kLongMessageReview{
    "ai.LongMessageReview", "The full message is long. Open the saved draft in the composer before sending"};
// For a plan that can be read but is too large, as opposed to kInvalidPlan.
inline constexpr contracts::Text kPlanExceedsLimits{"ai.PlanExceedsLimits", "The local AI plan exceeds its limits"};

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// The assistant's rules.
inline constexpr contracts::Text kCheckAssistantRules{"ai.CheckAssistantRules", "Check the assistant automation rules"};
// The rules being saved were based on an older state. Reloading comes first because saving them as
// they are would overwrite the newer change.
inline constexpr contracts::Text kAssistantRulesChangedHere{
    "ai.AssistantRulesChangedHere", "Assistant rules changed on this computer. Reload them first"};
inline constexpr contracts::Text kChooseSendingAccounts{"ai.ChooseSendingAccounts",
                                                        "Choose available sending accounts in the assistant rules"};
inline constexpr contracts::Text kRuleGenerationExhausted{"ai.RuleGenerationExhausted",
                                                          "Assistant rule generation exhausted"};
// The user cannot correct this one by editing the rules; kCheckAssistantRules is the sentence for
// rules that need correcting.
inline constexpr contracts::Text kCouldNotEncodeRules{"ai.CouldNotEncodeRules", "Could not encode assistant rules"};

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Executing approved assistant actions.
inline constexpr contracts::Text kInvalidAssistantPlanRequest{"ai.InvalidAssistantPlanRequest",
                                                              "Invalid assistant plan request"};
// An action listed twice in one request could otherwise be carried out twice, such as the same
// mail being sent two times.
inline constexpr contracts::Text kChooseEachActionOnce{"ai.ChooseEachActionOnce",
                                                       "Choose each assistant action only once"};
inline constexpr contracts::Text kRequestKeyMismatch{"ai.RequestKeyMismatch", "Request key does not match the plan"};
// Turning AI back on is not enough: approval given before it was disabled does not carry over, so
// the user is sent back to the review.
inline constexpr contracts::Text kAiDisabledReview{"ai.AiDisabledReview",
                                                   "AI was disabled. Review the proposed actions again"};
// A plan is made under the rules of its moment. If they change before it is carried out, a new
// plan is asked for instead of applying the old one under different rules.
inline constexpr contracts::Text kRulesChangedAskAgain{"ai.RulesChangedAskAgain",
                                                       "Assistant rules changed. Ask Quillpost again"};
inline constexpr contracts::Text kSelectedMessageChanged{"ai.SelectedMessageChanged",
                                                         "The selected message changed. Ask Quillpost again"};
inline constexpr contracts::Text kChooseSendOrSave{"ai.ChooseSendOrSave",
                                                   "Choose Send now or Save draft for this message"};
inline constexpr contracts::Text kReviewMissingDetails{"ai.ReviewMissingDetails",
                                                       "Review the proposed action and its missing details"};
inline constexpr contracts::Text kEnterMailSearchTerm{"ai.EnterMailSearchTerm", "Enter a mail search term"};
// A result, not a failure. "Locally known" limits the claim to mail this computer knows of; the
// mail server may hold more matches.
inline constexpr contracts::Text kLocallyKnownMatches{"ai.LocallyKnownMatches", "{} locally known matching messages"};
inline constexpr contracts::Text kConfirmActionMatches{"ai.ConfirmActionMatches",
                                                       "Confirm that this action matches your request"};
inline constexpr contracts::Text kChooseSendingAccount{"ai.ChooseSendingAccount", "Choose a sending account"};
// A name can fit several people, so the alternative offered is the exact address, which needs no
// lookup to decide.
inline constexpr contracts::Text kChooseRecipientOrAddress{"ai.ChooseRecipientOrAddress",
                                                           "Choose a recipient or enter its exact email address"};
inline constexpr contracts::Text kReviewMessageText{"ai.ReviewMessageText",
                                                    "Review the message text before creating a draft"};
inline constexpr contracts::Text kAddSubject{"ai.AddSubject", "Add a subject before creating this message"};
inline constexpr contracts::Text kOpenRevisedDraft{
    "ai.OpenRevisedDraft",
    "Open the revised draft in the composer to review all recipients and attachments before sending"};
// Sending has a confirmation of its own, apart from kReviewAndApproveDraft, because a sent message
// cannot be taken back while a draft can still be changed.
inline constexpr contracts::Text kConfirmSendingNow{"ai.ConfirmSendingNow", "Confirm sending this message now"};
inline constexpr contracts::Text kReviewAndApproveDraft{"ai.ReviewAndApproveDraft", "Review and approve this draft"};
inline constexpr contracts::Text kSelectMessageFirst{"ai.SelectMessageFirst", "Select the message or draft first"};
inline constexpr contracts::Text kAccountNoLongerOwns{"ai.AccountNoLongerOwns",
                                                      "The selected account no longer owns this message"};
inline constexpr contracts::Text kDetailsChanged{"ai.DetailsChanged",
                                                 "Reply or draft details changed. Ask Quillpost again"};
inline constexpr contracts::Text kChooseRecipientBeforeSending{"ai.ChooseRecipientBeforeSending",
                                                               "Choose a recipient before sending"};
// Names three limits together without saying which was hit: the account, the recipient or the
// number per day.
inline constexpr contracts::Text kSendingOutsideRules{
    "ai.SendingOutsideRules", "Sending is outside the configured account, recipient or daily rules"};
inline constexpr contracts::Text kReplyOrSignatureChanged{"ai.ReplyOrSignatureChanged",
                                                          "The reply or signature changed. Ask Quillpost again"};
inline constexpr contracts::Text kOpenFullDraft{"ai.OpenFullDraft",
                                                "Open the full draft in the composer before sending"};
// A claim shows that an attempt was begun, not that it succeeded. That is why the user is told to
// look in Mail, while kActionAlreadyCompleted can speak of a finished action.
inline constexpr contracts::Text kActionAlreadyClaimed{
    "ai.ActionAlreadyClaimed", "This action was already claimed. Check Mail before trying again"};
// The reason sits in the middle and the sentence supplies the full stop after it, so a reason that
// ends with its own would show two.
inline constexpr contracts::Text kDraftOutcomeUncertain{"ai.DraftOutcomeUncertain",
                                                        "Draft outcome uncertain: {}. Check Drafts"};
inline constexpr contracts::Text kDraftSavedLocally{"ai.DraftSavedLocally", "Draft saved locally"};
// The save itself was reported as done, but without an ID, and in the next case a revision, later
// steps cannot refer to exactly that draft.
inline constexpr contracts::Text kSavedDraftNoId{"ai.SavedDraftNoId", "Saved draft has no local ID"};
inline constexpr contracts::Text kSavedDraftNoRevision{"ai.SavedDraftNoRevision", "Saved draft has no revision"};
// Promises no more than the queue: the message is waiting on this computer and has not yet left
// it.
inline constexpr contracts::Text kQueuedLocally{"ai.QueuedLocally", "Message queued locally for sending"};
// A partial success. The draft exists, so starting the whole action again could leave a second
// one; the gap takes the reason why sending stopped.
inline constexpr contracts::Text kSendingNeedsReview{"ai.SendingNeedsReview", "Draft saved, sending needs review: {}"};
// A label shown for an attachment that has no name, not an error.
inline constexpr contracts::Text kAttachmentWithoutName{"ai.AttachmentWithoutName", "Attachment"};

// Executing an approved appointment.
inline constexpr contracts::Text kLocationTooLong{"ai.LocationTooLong", "Enter a location of at most 500 characters"};
inline constexpr contracts::Text kConfirmAppointmentMatches{"ai.ConfirmAppointmentMatches",
                                                            "Confirm that this appointment matches your request"};
inline constexpr contracts::Text kChooseWritableCalendar{"ai.ChooseWritableCalendar", "Choose a writable calendar"};
// A local time can be ambiguous when clocks change: in Europe/Amsterdam 02:30 occurs twice on the
// night they go back and not at all on the night they go forward.
inline constexpr contracts::Text kChooseUnambiguousTime{"ai.ChooseUnambiguousTime",
                                                        "Choose an unambiguous appointment time"};
inline constexpr contracts::Text kAddAppointmentTitle{"ai.AddAppointmentTitle", "Add an appointment title"};
// Asks for all the addresses because approving the appointment also covers its invitations, which
// need an exact destination.
inline constexpr contracts::Text kChooseAttendeeAddresses{"ai.ChooseAttendeeAddresses",
                                                          "Choose every attendee's exact email address"};
inline constexpr contracts::Text kApproveAppointment{"ai.ApproveAppointment",
                                                     "Review and approve this appointment and its invitations"};
// Access can be withdrawn between the proposal and its approval, so having been writable at
// planning time is not enough.
inline constexpr contracts::Text kCalendarNoLongerWritable{"ai.CalendarNoLongerWritable",
                                                           "The selected calendar is no longer writable"};
inline constexpr contracts::Text kAppointmentAlreadyClaimed{
    "ai.AppointmentAlreadyClaimed", "This appointment was already claimed. Check Calendar before trying again"};
// As with an uncertain draft, the gap is followed by a full stop already in the sentence. Calendar
// is named as the place to check before the appointment is created again.
inline constexpr contracts::Text kAppointmentUncertain{"ai.AppointmentUncertain",
                                                       "Appointment outcome uncertain: {}. Check Calendar"};
// Success on this computer only: the calendar server does not have the appointment until
// synchronization has run.
inline constexpr contracts::Text kAppointmentSaved{"ai.AppointmentSaved",
                                                   "Appointment saved locally; calendar synchronization is pending"};
// The space at the end is part of the text, so that what is appended does not run into the colon;
// trimming it would join the two.
inline constexpr contracts::Text kJoinMeeting{"ai.JoinMeeting", "Join meeting: "};

// Resolving recipients.
inline constexpr contracts::Text kEnterRecipient{"ai.EnterRecipient", "Enter a recipient name or email address"};

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Planning the assistant's actions.
inline constexpr contracts::Text kSendingAccountUnavailable{"ai.SendingAccountUnavailable",
                                                            "Selected sending account is unavailable"};
inline constexpr contracts::Text kRecipientLookupTooLong{"ai.RecipientLookupTooLong", "Recipient lookup took too long"};
inline constexpr contracts::Text kAttendeeLookupTooLong{"ai.AttendeeLookupTooLong", "Attendee lookup took too long"};
inline constexpr contracts::Text kSelectSavedDraft{"ai.SelectSavedDraft", "Select a saved draft to revise"};
// An IANA name identifies a region together with its clock changes, which an abbreviation or a
// fixed offset does not; UTC has none and needs no region.
inline constexpr contracts::Text kUseUtcOrIana{"ai.UseUtcOrIana",
                                               "Use UTC or an IANA timezone such as Europe/Amsterdam"};
// Here the proposal contradicts the request, so a new plan is needed. In kCheckProposedTime the
// time may be right and the user's own check settles it.
inline constexpr contracts::Text kProposedTimeMismatch{
    "ai.ProposedTimeMismatch", "The proposed date or time does not match your request. Ask Quillpost again"};
inline constexpr contracts::Text kCheckProposedTime{
    "ai.CheckProposedTime", "Check the proposed date and time before creating this appointment"};

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Editing a proposed mail before it is approved.
inline constexpr contracts::Text kInvalidAssistantPlan{"ai.InvalidAssistantPlan", "Invalid assistant plan"};
// Sends the user back to a new request, whereas kAiDisabledReview asks for another review of the
// actions already proposed.
inline constexpr contracts::Text kAiDisabledAskAgain{"ai.AiDisabledAskAgain", "AI was disabled. Ask Quillpost again"};
inline constexpr contracts::Text kCheckRevisedContent{"ai.CheckRevisedContent", "Check the revised message content"};
inline constexpr contracts::Text kActionAlreadyCompleted{"ai.ActionAlreadyCompleted",
                                                         "This action was already completed"};
inline constexpr contracts::Text kChooseProposedAction{"ai.ChooseProposedAction", "Choose a proposed action"};
inline constexpr contracts::Text kChooseAvailableSendingAccount{"ai.ChooseAvailableSendingAccount",
                                                                "Choose an available sending account"};
inline constexpr contracts::Text kChooseMailActionToRevise{"ai.ChooseMailActionToRevise",
                                                           "Choose a mail action to revise"};
// Applies to replies; a new message has to have a subject, which is what kAddSubjectToRevised asks
// for.
inline constexpr contracts::Text kReplySubjectFixed{"ai.ReplySubjectFixed", "The reply subject cannot be changed here"};
inline constexpr contracts::Text kAddSubjectToRevised{"ai.AddSubjectToRevised", "Add a subject to the revised message"};
inline constexpr contracts::Text kChooseSendingAccountFirst{"ai.ChooseSendingAccountFirst",
                                                            "Choose a sending account first"};
// An account was chosen but does not fit this message, unlike kChooseSendingAccountFirst, where
// none has been chosen yet.
inline constexpr contracts::Text kAccountCannotOwn{"ai.AccountCannotOwn",
                                                   "The selected account cannot own this message"};
inline constexpr contracts::Text kReviewRevisedMessage{"ai.ReviewRevisedMessage",
                                                       "Review the revised message before creating it"};

}  // namespace quillpost::ai::texts
