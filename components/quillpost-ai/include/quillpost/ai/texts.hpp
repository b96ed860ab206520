#pragma once
// The user-facing texts of local AI, each once. Every failure of this component is a CoreError with the code
// "Protocol", not retryable, carrying one of these sentences.

#include <string_view>

namespace quillpost::ai::texts {

// State operations.
inline constexpr std::string_view kAcceptEmbeddingTerms = "Accept the EmbeddingGemma terms before downloading";
inline constexpr std::string_view kNotEnoughSpace = "There is not enough free space for the AI models";
inline constexpr std::string_view kChooseLaterOrNever = "Choose Later or Never";
inline constexpr std::string_view kAiNotActive = "AI is not active";
inline constexpr std::string_view kSettingsNotSaved = "AI settings could not be saved";
inline constexpr std::string_view kModelFilesInaccessible = "AI model files could not be accessed";

// Manifest.
inline constexpr std::string_view kManifestInvalid = "AI model manifest is invalid";
inline constexpr std::string_view kSelectionInvalid = "AI model selection manifest is invalid";
inline constexpr std::string_view kManifestUnsafe = "AI model manifest is incomplete or unsafe";

// Worker.
inline constexpr std::string_view kDownloadClientFailed = "AI download client could not start";
inline constexpr std::string_view kRuntimeNotAvailable = "The local AI runtime is not available";
inline constexpr std::string_view kSelectedModelMissing = "The selected AI model is not in the manifest";
inline constexpr std::string_view kFallbackModelMissing = "The fallback AI model is not in the manifest";

// Model download and check.
inline constexpr std::string_view kDownloadFailed = "AI model download failed";
inline constexpr std::string_view kUntrustedRedirect = "AI model download redirected to an untrusted host";
inline constexpr std::string_view kWrongByteRange = "AI model server returned the wrong byte range";
inline constexpr std::string_view kNoResume = "AI model server did not support resume";
inline constexpr std::string_view kDownloadRejected = "AI model server rejected the download";
inline constexpr std::string_view kDownloadInterrupted = "AI model download interrupted";
inline constexpr std::string_view kSizeExceedsManifest = "AI model size exceeds manifest";
inline constexpr std::string_view kVerificationStopped = "AI model verification stopped";
inline constexpr std::string_view kChecksumMismatch = "AI model checksum or size did not match the manifest";

// The local inference server.
inline constexpr std::string_view kPortNotAllocated = "Local AI port could not be allocated";
inline constexpr std::string_view kPortNotRead = "Local AI port could not be read";
inline constexpr std::string_view kKeyNotGenerated = "Local AI key could not be generated";
inline constexpr std::string_view kKeyNotSaved = "Local AI key could not be saved";
inline constexpr std::string_view kRuntimeNotStarted = "Local AI runtime could not start";
inline constexpr std::string_view kRuntimeStoppedRepeatedly = "The local AI runtime stopped repeatedly";
inline constexpr std::string_view kRuntimeCouldNotLoad = "The local AI runtime could not load the model";

// The exchange.
inline constexpr std::string_view kQueueStopped = "Local AI queue stopped";
inline constexpr std::string_view kNoAnswer = "The local AI runtime did not answer";
inline constexpr std::string_view kRejected = "The local AI runtime rejected the request";
inline constexpr std::string_view kTooLarge = "The local AI response is too large";
inline constexpr std::string_view kInvalidData = "The local AI runtime returned invalid data";
inline constexpr std::string_view kNoText = "The local AI runtime returned no text";
inline constexpr std::string_view kNoPlan = "The local AI runtime returned no plan";
inline constexpr std::string_view kInvalidStructuredOutput = "The local AI runtime returned invalid structured output";
inline constexpr std::string_view kInvalidPlan = "The local AI runtime returned an invalid plan";

// The speed test.
inline constexpr std::string_view kSpeedTestNotFinished = "The local AI speed test did not finish";
inline constexpr std::string_view kSpeedTestRejected = "The local AI speed test was rejected";
inline constexpr std::string_view kSpeedTestInvalidData = "The local AI speed test returned invalid data";
inline constexpr std::string_view kSpeedTestNoTimings = "The local AI speed test did not generate 128 timed tokens";

// Rewriting.
inline constexpr std::string_view kSelectUpTo = "Select up to 16,000 characters to rewrite";
inline constexpr std::string_view kChooseLanguage = "Choose a supported writing language";
inline constexpr std::string_view kPresetContractInvalid = "AI preset contract is invalid";
inline constexpr std::string_view kChoosePreset = "Choose a supported rewrite preset";
inline constexpr std::string_view kPreviousActionMayHaveCompleted =
    "The previous action may have completed. Check Mail or Calendar before trying again";
inline constexpr std::string_view kRequestKeyOfAnotherPlan = "Request key belongs to another plan";
inline constexpr std::string_view kAssistantPlanExpired = "Assistant plan expired. Ask Quillpost again";
inline constexpr std::string_view kEnterShortRequest = "Enter a short request for Quillpost";
inline constexpr std::string_view kChooseValidTimezone = "Choose a valid timezone";
inline constexpr std::string_view kActivateFirst = "Activate AI and finish the verified model download first";
inline constexpr std::string_view kModelNotVerified = "The local language model is not verified";
inline constexpr std::string_view kModelMissing = "The local language model is missing";
inline constexpr std::string_view kEmptyOrOversizedRewrite = "Local AI returned an empty or oversized rewrite";
inline constexpr std::string_view kIntroducedFact = "Local AI introduced an unsupported fact";
inline constexpr std::string_view kDroppedFact = "Local AI dropped a required fact";
inline constexpr std::string_view kDisabledDuringRewrite = "AI was disabled during rewriting";

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Compose assistance.
inline constexpr std::string_view kEnterInstruction = "Enter a brief AI instruction and try again";
inline constexpr std::string_view kChooseMessageToAnswer = "Choose a message to answer";
inline constexpr std::string_view kReplyNeedsConversation = "Suggested reply requires a conversation";
inline constexpr std::string_view kEnterPoints = "Enter up to 30 points in the message body first";
inline constexpr std::string_view kWriteBeforeSubject =
    "Write the message or choose a conversation before suggesting a subject";
inline constexpr std::string_view kOtherAccountConversation = "The conversation belongs to another account";
inline constexpr std::string_view kDownloadConversation = "Download the conversation before composing with AI";
inline constexpr std::string_view kEmptyOrOversizedDraft = "Local AI returned an empty or oversized draft";
inline constexpr std::string_view kUnsupportedNumber = "Local AI introduced an unsupported date or number";
inline constexpr std::string_view kUnsupportedAddress = "Local AI introduced an unsupported address or link";
inline constexpr std::string_view kOmittedFromNotes =
    "Local AI omitted a date, address, link or placeholder from the notes";
inline constexpr std::string_view kInvalidSubject = "Local AI returned an invalid subject";
inline constexpr std::string_view kDroppedReplyPrefix = "Local AI dropped the reply subject prefix";
inline constexpr std::string_view kDisabledDuringComposition = "AI was disabled during composition";

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// The assistant.
inline constexpr std::string_view kLongMessageReview =
    "The full message is long. Open the saved draft in the composer before sending";
inline constexpr std::string_view kPlanExceedsLimits = "The local AI plan exceeds its limits";

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// The assistant's rules.
inline constexpr std::string_view kCheckAssistantRules = "Check the assistant automation rules";
inline constexpr std::string_view kAssistantRulesChangedHere =
    "Assistant rules changed on this computer. Reload them first";
inline constexpr std::string_view kChooseSendingAccounts = "Choose available sending accounts in the assistant rules";
inline constexpr std::string_view kRuleGenerationExhausted = "Assistant rule generation exhausted";
inline constexpr std::string_view kCouldNotEncodeRules = "Could not encode assistant rules";

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Executing approved assistant actions.
inline constexpr std::string_view kInvalidAssistantPlanRequest = "Invalid assistant plan request";
inline constexpr std::string_view kChooseEachActionOnce = "Choose each assistant action only once";
inline constexpr std::string_view kRequestKeyMismatch = "Request key does not match the plan";
inline constexpr std::string_view kAiDisabledReview = "AI was disabled. Review the proposed actions again";
inline constexpr std::string_view kRulesChangedAskAgain = "Assistant rules changed. Ask Quillpost again";
inline constexpr std::string_view kSelectedMessageChanged = "The selected message changed. Ask Quillpost again";
inline constexpr std::string_view kChooseSendOrSave = "Choose Send now or Save draft for this message";
inline constexpr std::string_view kReviewMissingDetails = "Review the proposed action and its missing details";
inline constexpr std::string_view kEnterMailSearchTerm = "Enter a mail search term";
inline constexpr std::string_view kLocallyKnownMatches = " locally known matching messages";
inline constexpr std::string_view kConfirmActionMatches = "Confirm that this action matches your request";
inline constexpr std::string_view kChooseSendingAccount = "Choose a sending account";
inline constexpr std::string_view kChooseRecipientOrAddress = "Choose a recipient or enter its exact email address";
inline constexpr std::string_view kReviewMessageText = "Review the message text before creating a draft";
inline constexpr std::string_view kAddSubject = "Add a subject before creating this message";
inline constexpr std::string_view kOpenRevisedDraft =
    "Open the revised draft in the composer to review all recipients and attachments before sending";
inline constexpr std::string_view kConfirmSendingNow = "Confirm sending this message now";
inline constexpr std::string_view kReviewAndApproveDraft = "Review and approve this draft";
inline constexpr std::string_view kSelectMessageFirst = "Select the message or draft first";
inline constexpr std::string_view kAccountNoLongerOwns = "The selected account no longer owns this message";
inline constexpr std::string_view kDetailsChanged = "Reply or draft details changed. Ask Quillpost again";
inline constexpr std::string_view kChooseRecipientBeforeSending = "Choose a recipient before sending";
inline constexpr std::string_view kSendingOutsideRules =
    "Sending is outside the configured account, recipient or daily rules";
inline constexpr std::string_view kReplyOrSignatureChanged = "The reply or signature changed. Ask Quillpost again";
inline constexpr std::string_view kOpenFullDraft = "Open the full draft in the composer before sending";
inline constexpr std::string_view kActionAlreadyClaimed =
    "This action was already claimed. Check Mail before trying again";
inline constexpr std::string_view kDraftOutcomeUncertainPrefix = "Draft outcome uncertain: ";
inline constexpr std::string_view kDraftOutcomeUncertainSuffix = ". Check Drafts";
inline constexpr std::string_view kDraftSavedLocally = "Draft saved locally";
inline constexpr std::string_view kSavedDraftNoId = "Saved draft has no local ID";
inline constexpr std::string_view kSavedDraftNoRevision = "Saved draft has no revision";
inline constexpr std::string_view kQueuedLocally = "Message queued locally for sending";
inline constexpr std::string_view kSendingNeedsReviewPrefix = "Draft saved, sending needs review: ";
inline constexpr std::string_view kAttachmentWithoutName = "Attachment";

// Executing an approved appointment.
inline constexpr std::string_view kLocationTooLong = "Enter a location of at most 500 characters";
inline constexpr std::string_view kConfirmAppointmentMatches = "Confirm that this appointment matches your request";
inline constexpr std::string_view kChooseWritableCalendar = "Choose a writable calendar";
inline constexpr std::string_view kChooseUnambiguousTime = "Choose an unambiguous appointment time";
inline constexpr std::string_view kAddAppointmentTitle = "Add an appointment title";
inline constexpr std::string_view kChooseAttendeeAddresses = "Choose every attendee's exact email address";
inline constexpr std::string_view kApproveAppointment = "Review and approve this appointment and its invitations";
inline constexpr std::string_view kCalendarNoLongerWritable = "The selected calendar is no longer writable";
inline constexpr std::string_view kAppointmentAlreadyClaimed =
    "This appointment was already claimed. Check Calendar before trying again";
inline constexpr std::string_view kAppointmentUncertainPrefix = "Appointment outcome uncertain: ";
inline constexpr std::string_view kAppointmentUncertainSuffix = ". Check Calendar";
inline constexpr std::string_view kAppointmentSaved = "Appointment saved locally; calendar synchronization is pending";
inline constexpr std::string_view kJoinMeeting = "Join meeting: ";

// Resolving recipients.
inline constexpr std::string_view kEnterRecipient = "Enter a recipient name or email address";

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Planning the assistant's actions.
inline constexpr std::string_view kSendingAccountUnavailable = "Selected sending account is unavailable";
inline constexpr std::string_view kRecipientLookupTooLong = "Recipient lookup took too long";
inline constexpr std::string_view kAttendeeLookupTooLong = "Attendee lookup took too long";
inline constexpr std::string_view kSelectSavedDraft = "Select a saved draft to revise";
inline constexpr std::string_view kUseUtcOrIana = "Use UTC or an IANA timezone such as Europe/Amsterdam";
inline constexpr std::string_view kProposedTimeMismatch =
    "The proposed date or time does not match your request. Ask Quillpost again";
inline constexpr std::string_view kCheckProposedTime =
    "Check the proposed date and time before creating this appointment";

}  // namespace quillpost::ai::texts

namespace quillpost::ai::texts {

// Editing a proposed mail before it is approved.
inline constexpr std::string_view kInvalidAssistantPlan = "Invalid assistant plan";
inline constexpr std::string_view kAiDisabledAskAgain = "AI was disabled. Ask Quillpost again";
inline constexpr std::string_view kCheckRevisedContent = "Check the revised message content";
inline constexpr std::string_view kActionAlreadyCompleted = "This action was already completed";
inline constexpr std::string_view kChooseProposedAction = "Choose a proposed action";
inline constexpr std::string_view kChooseAvailableSendingAccount = "Choose an available sending account";
inline constexpr std::string_view kChooseMailActionToRevise = "Choose a mail action to revise";
inline constexpr std::string_view kReplySubjectFixed = "The reply subject cannot be changed here";
inline constexpr std::string_view kAddSubjectToRevised = "Add a subject to the revised message";
inline constexpr std::string_view kChooseSendingAccountFirst = "Choose a sending account first";
inline constexpr std::string_view kAccountCannotOwn = "The selected account cannot own this message";
inline constexpr std::string_view kReviewRevisedMessage = "Review the revised message before creating it";

}  // namespace quillpost::ai::texts
