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
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/meet_link.hpp"

namespace quillpost::contracts {

// What a proposed action does; also read from the local model's answer to a planning request.
enum class AssistantActionKind {
    ComposeMail,
    ReplyMail,
    ReviseDraft,
    CreateEvent,
    SummarizeThread,
    FindMail,
    NeedsClarification,
};
QUILLPOST_ENUM(AssistantActionKind, ComposeMail, ReplyMail, ReviseDraft, CreateEvent, SummarizeThread, FindMail,
               NeedsClarification)

enum class AssistantActionStatus { Ready, NeedsChoice, NeedsReview, Unsupported };
QUILLPOST_ENUM(AssistantActionStatus, Ready, NeedsChoice, NeedsReview, Unsupported)

// Where a recipient match came from.
enum class AssistantRecipientSource { ExplicitAddress, Contact, RecentMail, Directory };
QUILLPOST_ENUM(AssistantRecipientSource, ExplicitAddress, Contact, RecentMail, Directory)

struct AssistantRecipientCandidate {
    std::string name;
    std::string email;
    AssistantRecipientSource source{};
    std::optional<LocalId> account_id;
    std::optional<LocalId> contact_id;
    // Strength of the match.
    std::uint8_t score = 0;
    friend bool operator==(const AssistantRecipientCandidate&, const AssistantRecipientCandidate&) = default;
};
QUILLPOST_RECORD(AssistantRecipientCandidate, (name, email, source, account_id, contact_id, score))

// How one person named in an instruction was matched.
struct AssistantRecipientResolution {
    // The words of the instruction that name the person.
    std::string term;
    std::vector<AssistantRecipientCandidate> candidates;
    // Position in `candidates` of the candidate taken without asking.
    std::optional<std::uint64_t> auto_selected;
    bool used_directory = false;
    friend bool operator==(const AssistantRecipientResolution&, const AssistantRecipientResolution&) = default;
};
QUILLPOST_RECORD(AssistantRecipientResolution, (term, candidates, auto_selected, used_directory))

// One proposed action. Every field is written whatever the kind.
struct AssistantAction {
    AssistantActionKind kind{};
    // The instruction asks for sending, not only for preparing.
    bool send_requested = false;
    AssistantActionStatus status{};
    std::optional<LocalId> account_id;
    std::vector<LocalId> account_choices;
    std::optional<LocalId> calendar_id;
    std::vector<LocalId> calendar_choices;
    std::optional<AssistantRecipientResolution> recipient;
    std::vector<AssistantRecipientResolution> attendees;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::vector<std::string> attachment_names;
    std::string subject;
    // The text the user reviews and edits: the new text alone, without a quote or signature.
    std::string body;
    // The full plain text that the saved draft will contain.
    std::string preview_body;
    // False when a long quote or signature needs review in the composer.
    bool preview_complete = false;
    std::string title;
    std::string location;
    std::optional<MeetLink> meet;
    std::optional<DateTime> start;
    std::optional<DateTime> end;
    std::string timezone;
    // The question put to the user when the instruction needs clarification.
    std::string question;
    std::string search_query;
    // The message the action answers, revises or summarises.
    std::optional<LocalId> source_message_id;
    // The revision of that source the action was planned on.
    std::optional<std::string> source_revision;
    // The catalogue id of the question's text and the values of its places, as CoreError carries them; both empty
    // for the model's own words.
    std::string question_text;
    std::vector<JsonValue> question_args;
    friend bool operator==(const AssistantAction&, const AssistantAction&) = default;
};
QUILLPOST_RECORD(AssistantAction,
                 (kind, send_requested, status, account_id, account_choices, calendar_id, calendar_choices, recipient,
                  attendees, to, cc, bcc, attachment_names, subject, body, preview_body, preview_complete, title,
                  location, meet, start, end, timezone, question, search_query, source_message_id, source_revision,
                  question_text, question_args))

// One plan of assistant actions.
struct AssistantPlan {
    std::string id;
    // The identifier the page sent with the instruction.
    std::string request_id;
    std::string instruction;
    DateTime created_at;
    DateTime expires_at;
    // The rules' `generation` under which the plan was made.
    std::uint64_t rule_generation = 0;
    std::vector<AssistantAction> actions;
    friend bool operator==(const AssistantPlan&, const AssistantPlan&) = default;
};
QUILLPOST_RECORD(AssistantPlan, (id, request_id, instruction, created_at, expires_at, rule_generation, actions))

// The settings key under which the assistant's rules are kept.
inline constexpr std::string_view kAssistantRulesSettingsKey = "internal.ai.assistant.rules.v1";

// The user's automation rules for the assistant, kept in the settings table and exchanged with the page.
struct AssistantRules {
    // A change is saved against this revision.
    std::uint64_t generation = 0;
    bool auto_create_drafts = false;
    bool auto_create_events = false;
    bool auto_send_invitations = false;
    bool auto_send_mail = false;
    std::vector<LocalId> send_account_ids;
    // Exact mailbox addresses, or domains prefixed by "@"; no wildcards.
    std::vector<std::string> send_allowlist;
    std::uint16_t daily_send_limit = 0;
    friend bool operator==(const AssistantRules&, const AssistantRules&) = default;
};
QUILLPOST_RECORD(AssistantRules, (generation, auto_create_drafts, auto_create_events, auto_send_invitations,
                                  auto_send_mail, send_account_ids, send_allowlist, daily_send_limit))

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct EnumTraits<AssistantActionKind> {
    static constexpr std::array<std::string_view, 7> json_names{
        "compose_mail",     "reply_mail", "revise_draft",       "create_event",
        "summarize_thread", "find_mail",  "needs_clarification"};
};

template <>
struct EnumTraits<AssistantActionStatus> {
    static constexpr std::array<std::string_view, 4> json_names{"ready", "needs_choice", "needs_review", "unsupported"};
};

template <>
struct EnumTraits<AssistantRecipientSource> {
    static constexpr std::array<std::string_view, 4> json_names{"explicit_address", "contact", "recent_mail",
                                                                "directory"};
};

template <>
struct RecordTraits<AssistantAction> {
    static constexpr std::array<std::string_view, 3> defaulted_fields{"meet", "question_text", "question_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"question_text", "question_args"};
    static constexpr std::array<FieldDoc, 2> field_docs{{
        {"preview_body", " Full plain-text content that the saved draft will contain."},
        {"preview_complete", " False when a long quote or signature requires review in the composer."},
    }};
};

template <>
struct RecordTraits<AssistantRules> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
    static constexpr std::array<FieldDoc, 1> field_docs{
        {{"send_allowlist", " Exact mailbox addresses or domains prefixed by @. No wildcards."}}};
};

}  // namespace quillpost::contracts::json
