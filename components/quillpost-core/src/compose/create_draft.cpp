/*
 * Builds the draft a composer opens with, blank or made from a stored message, and lists the
 * accounts that can send. A new message with a source id goes straight to open_editable_draft;
 * otherwise the source, if there is one, is loaded first, then the account is picked, then the
 * sender, and only then are subject, recipients, quote and attachments filled in. That order
 * matters: the sender comes from the chosen account, and a reply's attachments depend on which
 * inline pictures the quote keeps. Failures come back as errors, except that an unreadable
 * language preference or source folder falls back to a default.
 */
#include <algorithm>
#include <array>

#include "compose/compose_steps.hpp"
#include "compose/draft_text.hpp"
#include "compose/quote_time.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/compose_html.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core::compose {

using contracts::CoreError;
using contracts::Draft;
using contracts::LocalId;

namespace {

bool has_drafts(const contracts::Account& account) {
    return account.capabilities.mail && account.capabilities.drafts_on_server;
}

// The helpers return how many bytes to strip and zero ends each loop, so a text of nothing but
// white space shrinks to an empty view.
std::string trimmed(std::string_view text) {
    while (std::size_t n = contracts::text::leading_white_space_length(text)) text.remove_prefix(n);
    while (std::size_t n = contracts::text::trailing_white_space_length(text)) text.remove_suffix(n);
    return std::string(text);
}

bool is_blank(std::string_view text) {
    return trimmed(text).empty();
}

std::string text_signature(const contracts::Identity& identity) {
    // The stored text is returned with its own white space intact; only a missing or blank one
    // falls back to the name. That name may be rejected in turn, so the result can be empty.
    if (identity.signature_text && !is_blank(*identity.signature_text)) return *identity.signature_text;
    return signature_name(identity.name);
}

std::string quote_date(const contracts::Message& source, const mime::ParsedMessage& parsed,
                       std::string_view interface_language) {
    // The sent time in the parsed message wins, then the one in the stored record. The time of
    // receipt is the last resort, so the quote has a date even when neither is known.
    contracts::DateTime when = source.received_at;
    if (parsed.summary.sent_at) {
        when = *parsed.summary.sent_at;
    } else if (source.sent_at) {
        when = *source.sent_at;
    }
    return quote_time(when, interface_language);
}

bool begins_with_prefix(std::string_view subject, std::string_view prefix) {
    // The size test keeps a shorter subject from being compared at all. Case is ignored for ASCII
    // letters: "RE: Plan" counts as starting with "Re:", while "Re Plan" does not.
    return subject.size() >= prefix.size() && contracts::text::iequals_ascii(subject.substr(0, prefix.size()), prefix);
}

bool is_own(const contracts::Account& account, std::string_view address) {
    return contracts::has_matching_identity(account.identities, address);
}

// Adds each candidate that is neither one of the user's own addresses nor already placed in `to` or `cc`.
void add_recipients(const contracts::Account& account, Draft& draft, std::vector<contracts::Address> Draft::*list,
                    const std::vector<contracts::Address>& candidates) {
    for (const auto& address : candidates) {
        if (is_own(account, address.email)) continue;
        auto matches = [&](const contracts::Address& other) {
            return contracts::addresses_match(other.email, address.email);
        };
        // Both lists are searched for each candidate, so repeats within one call are dropped too.
        // The order of calls decides where an address lands: one already placed in `to` is not
        // added to `cc` later.
        if (std::any_of(draft.to.begin(), draft.to.end(), matches) ||
            std::any_of(draft.cc.begin(), draft.cc.end(), matches)) {
            continue;
        }
        (draft.*list).push_back(address);
    }
}

// The message answered or forwarded, with its parsed content.
struct DraftSource {
    contracts::Message message;
    mime::ParsedMessage parsed;
    // The interface language the user chose ("de"), or "system": the quote's date is written as the window's are.
    std::string interface_language;
};

// The preference "appearance.language" as stored; "system" when it is not set or cannot be read, which only
// changes how the quote's date is written.
std::string interface_language(store::Store& store) {
    auto preferences = store::read_with(store, [](sqlite3& db) { return store::load_preferences(db); });
    if (!preferences) return "system";
    const auto found = preferences->find("appearance.language");
    // A null pointer covers two cases, a missing key and a value that is not a string, and both
    // end as "system".
    const std::string* code = found == preferences->end() ? nullptr : found->second.if_string();
    return code == nullptr ? std::string("system") : *code;
}

[[nodiscard]] std::expected<DraftSource, CoreError> load_draft_source(store::Store& store, LocalId source_id) {
    auto loaded = load_cached_message(store, source_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto read = load_message_mime(store, *loaded);
    if (!read) return std::unexpected(std::move(read.error()));
    // The record is moved only now because load_message_mime above still had to read it.
    return DraftSource{std::move(*loaded), std::move(*read), interface_language(store)};
}

// The accounts of the active profile, or none when no profile is active.
[[nodiscard]] std::expected<std::optional<std::vector<LocalId>>, CoreError> active_profile_members(
    store::Store& store) {
    auto profiles =
        to_core(store::read_snapshot_with(store, [](sqlite3& db) { return store::load_account_profiles(db); }));
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    // An active id that matches no profile leaves this unset, which means no filter at all. A
    // profile without accounts gives a list that is set but empty, and that makes every account
    // fail the membership test in draft_account.
    std::optional<std::vector<LocalId>> members;
    if (profiles->active_profile_id) {
        for (const auto& profile : profiles->profiles)
            if (profile.id == *profiles->active_profile_id) members = profile.account_ids;
    }
    return members;
}

// The account the draft is written in: the source's own where it may compose, else the first that may (of the asked
// account, of the active profile). Without an account that can compose, Local Folders still takes drafts: they are
// written without a sender and stay in its Drafts folder until an email account exists to send them from. None
// when no account takes the draft.
const contracts::Account* draft_account(const std::vector<contracts::Account>& accounts,
                                        const std::optional<DraftSource>& source, std::optional<LocalId> account_id,
                                        const std::optional<std::vector<LocalId>>& profile_members, bool mobile) {
    // A filter applies only when its value is given. Whatever the filters say, the account must
    // also keep drafts on the server and have a primary identity, so an account accepted here
    // always has a sender.
    auto eligible = [&](const contracts::Account& account) {
        if (profile_members &&
            std::find(profile_members->begin(), profile_members->end(), account.id) == profile_members->end()) {
            return false;
        }
        if (account_id && account.id != *account_id) return false;
        if (mobile && account.kind == contracts::AccountKind::Local) return false;
        return has_drafts(account) && primary_identity(account).has_value();
    };
    const contracts::Account* chosen = nullptr;
    if (source) {
        // The source's account has to pass the same test, the asked account included. With a
        // source in account 3 and account 5 asked for, account 3 fails and the next loop returns
        // account 5 if it is eligible.
        for (const auto& account : accounts)
            if (account.id == source->message.account_id && eligible(account)) chosen = &account;
    }
    if (chosen != nullptr) return chosen;
    for (const auto& account : accounts)
        if (eligible(account)) return &account;
    if (mobile) return nullptr;
    // This fallback ignores the active profile, so Local Folders can be chosen without being a
    // member. An asked account is still respected: asking for one that cannot compose gives null
    // rather than a draft somewhere else.
    for (const auto& account : accounts)
        if (takes_local_drafts(account) && (!account_id || account.id == *account_id)) return &account;
    return nullptr;
}

// Who the draft is from: for an answer in a shared folder, the account's identity of the folder's owner; else the
// account's primary identity. The source's folder comes with it.
struct DraftSender {
    std::optional<contracts::Identity> identity;
    std::optional<contracts::Folder> folder;
};

DraftSender draft_sender(store::Store& store, const contracts::Account& chosen,
                         const std::optional<DraftSource>& source) {
    DraftSender sender;
    if (source) {
        // A folder that cannot be read is no failure. The sender then falls back to the primary
        // identity, and without a folder owner the caller sets up no delegation.
        auto read = store::get_folder_record(store, source->message.folder_id);
        if (read) sender.folder = std::move(*read);
        if (sender.folder && sender.folder->owner) {
            for (const auto& candidate : chosen.identities) {
                if (contracts::addresses_match(candidate.email, *sender.folder->owner)) {
                    sender.identity = candidate;
                    break;
                }
            }
        }
    }
    // This can still leave the identity unset when the account has no primary one; the caller
    // accepts that only for an account that takes local drafts.
    if (!sender.identity) sender.identity = primary_identity(chosen);
    return sender;
}

// An answer's recipients (the sender's reply address, or for the user's own message its recipients; all of them
// for a reply to all) and its thread references.
void address_answer(Draft& draft, const contracts::Account& chosen, ComposeKind kind,
                    const mime::ParsedMessage& parsed) {
    const auto& summary = parsed.summary;
    std::vector<contracts::Address> primary = summary.reply_to.empty() ? summary.from : summary.reply_to;
    // The user's own message is recognised only when it has no reply address and every From
    // address is the user's. The separate test for an empty From is needed because all_of is true
    // for an empty range.
    if (summary.reply_to.empty() && !summary.from.empty() &&
        std::all_of(summary.from.begin(), summary.from.end(),
                    [&](const contracts::Address& a) { return is_own(chosen, a.email); })) {
        primary = summary.to;
    }
    // Own addresses are skipped here as well, so a message the user sent to themselves alone
    // contributes nobody to `to`.
    add_recipients(chosen, draft, &Draft::to, primary);
    if (kind == ComposeKind::ReplyAll) add_recipients(chosen, draft, &Draft::to, summary.to);
    add_recipients(chosen, draft, &Draft::cc, summary.cc);
    draft.in_reply_to = summary.message_id;
    // The chain grows by one id per answer. A source with references a and id b gives a, b; one
    // without references that answers a gives the same, because its parent is put in first. The
    // source's id is not repeated when the chain already ends with it.
    draft.references = parsed.references;
    if (draft.references.empty() && parsed.in_reply_to) draft.references.push_back(*parsed.in_reply_to);
    if (summary.message_id && (draft.references.empty() || draft.references.back() != *summary.message_id)) {
        draft.references.push_back(*summary.message_id);
    }
}

// The header block of the quote, as text and as HTML.
struct QuoteHeader {
    std::string text;
    std::string html;
};

QuoteHeader quote_header(const DraftSource& source, const QuoteLabels& labels) {
    const auto& summary = source.parsed.summary;
    struct Entry {
        // Held by reference while the value is owned: the values are made on the spot and would
        // not outlive the array's initialisation otherwise.
        const std::string& label;
        std::string value;
        bool always;  // shown when empty too: a message without a subject says so
    };
    const std::array<Entry, 5> entries{{
        {labels.from, address_list(summary.from), false},
        {labels.sent, quote_date(source.message, source.parsed, source.interface_language), false},
        {labels.to, address_list(summary.to), false},
        {labels.cc, address_list(summary.cc), false},
        {labels.subject, summary.subject, true},
    }};
    QuoteHeader header;
    header.html = "<hr><p>";
    for (const auto& [label, value, always] : entries) {
        // Skipping happens before either form is written, so text and HTML list the same entries.
        // A source without cc recipients has no cc line in either.
        if (value.empty() && !always) continue;
        header.text += contracts::text::fill("{} {}\n", label, value);
        // Values come from the message and may hold characters with a meaning in HTML. Even an
        // ordinary address entry has angle brackets around the address, which would be read as a
        // tag if left unescaped.
        header.html += contracts::text::fill("<strong>{}</strong> {}<br>", contracts::text::escape_html(label),
                                             contracts::text::escape_html(value));
    }
    header.html += "</p>";
    return header;
}

// Each line of the source's text behind "> ".
std::string quoted_lines(std::string_view body) {
    // "one\r\n\r\ntwo" becomes "> one\n> \n> two\n": empty lines keep their marker and CR LF is
    // reduced to a line feed. A line feed at the very end adds no extra quoted line, and an empty
    // body gives an empty string.
    std::string quoted;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        quoted += "> ";
        quoted += line;
        quoted += "\n";
        // The last line has no line feed. Going on would add 1 to npos, which wraps to zero, so
        // nothing would be removed and the loop would never end.
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return quoted;
}

// The content ids of the inline pictures the quoted HTML still shows.
[[nodiscard]] std::expected<std::vector<std::string>, CoreError> shown_inline_images(store::Store& store,
                                                                                     const DraftSource& source) {
    std::vector<std::string> usable;
    // The HTML is dereferenced without a test, so this function may be called only for a source
    // that has an HTML body.
    const auto referenced = mime::inline_image_sources(*source.parsed.html);
    auto raw = to_core(store::read_blob(store, source.message.blob_ref));
    if (!raw) return std::unexpected(std::move(raw.error()));
    const mime::RawBytes bytes(reinterpret_cast<const std::byte*>(raw->data()), raw->size());
    // An id has to be on both sides. A picture the HTML refers to but that yields no preview is
    // left out, and so is one that has a preview but is not referred to.
    for (const auto& preview : inline_image_previews(bytes, source.parsed)) {
        if (std::find(referenced.begin(), referenced.end(), preview.content_id) != referenced.end())
            usable.push_back(preview.content_id);
    }
    return usable;
}

}  // namespace

std::expected<std::vector<contracts::Account>, CoreError> sending_accounts_now(store::Store& store) {
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::vector<contracts::Account> out;
    for (auto& account : *accounts) {
        // Local accounts are left out even when they take drafts, since the result lists only
        // accounts a message can be sent from.
        if (account.kind == contracts::AccountKind::Local || !has_drafts(account)) continue;
        auto primary = primary_identity(account);
        if (!primary) continue;
        // Accounts of this one kind keep all their identities; for the others the list is cut down
        // to the primary identity, so callers see a single sender to choose.
        if (account.kind != contracts::AccountKind::Ruzuvir) account.identities = {*primary};
        out.push_back(std::move(account));
    }
    return out;
}

std::expected<Draft, CoreError> create_draft_now(store::Store& store, ComposeKind kind,
                                                 std::optional<LocalId> source_id, std::optional<LocalId> account_id,
                                                 const QuoteLabels& labels) {
    // With kind New a source id names a saved draft to go on editing, so the asked account and the
    // quote labels play no part.
    if (kind == ComposeKind::New && source_id) return open_editable_draft(store, *source_id);
    // After this block a source is present exactly when the kind is not New. The code further down
    // relies on that and tests only the source.
    std::optional<DraftSource> source;
    if (source_id) {
        auto loaded = load_draft_source(store, *source_id);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        source = std::move(*loaded);
    } else if (kind != ComposeKind::New) {
        return std::unexpected(contracts::protocol_core_error(texts::kChooseMessageToAnswer));
    }

    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::optional<std::vector<LocalId>> profile_members;
    // The active profile narrows the choice only for a blank draft with no asked account. An
    // answer follows its source even when that account is outside the profile.
    if (!source && !account_id) {
        auto members = active_profile_members(store);
        if (!members) return std::unexpected(std::move(members.error()));
        profile_members = std::move(*members);
    }
    auto policy = to_core(store::read_device_cache_usage(store));
    if (!policy) return std::unexpected(std::move(policy.error()));
    // The outer result tells whether the read worked, the inner one whether a device cache record
    // exists. Its presence is what counts as mobile, and that rules out local accounts and the
    // fallback to Local Folders.
    const bool mobile = policy->has_value();
    // The pointer leads into the account list loaded above, so that list must stay alive and
    // unchanged until the draft is finished.
    const contracts::Account* chosen = draft_account(*accounts, source, account_id, profile_members, mobile);
    if (chosen == nullptr) return std::unexpected(contracts::protocol_core_error(texts::kAddEmailAccountFirst));
    const bool local_drafts = takes_local_drafts(*chosen);
    const DraftSender sender = draft_sender(store, *chosen, source);
    const std::optional<contracts::Identity>& identity = sender.identity;
    const std::optional<contracts::Folder>& folder = sender.folder;
    // From here on a missing identity means a draft in Local Folders, which gets an empty sender
    // address and no signature.
    if (!identity && !local_drafts)
        return std::unexpected(contracts::protocol_core_error(texts::kAddEmailAccountFirst));

    Draft draft;
    draft.account_id = chosen->id;
    draft.identity_email = identity ? identity->email : std::string();
    const std::string signature = identity ? text_signature(*identity) : std::string();
    std::optional<std::string> html_signature;
    // Set only when the identity has an HTML signature, which then takes precedence over the text
    // one in the draft's HTML. The plain text part uses the text signature either way.
    if (identity && identity->signature_html) html_signature = mime::mark_quoted_html(*identity->signature_html, {});
    // Delegation needs a source in a folder with an owner whose address is a shared mailbox of
    // this account. The identity's address is repeated in the options because check_sender_mode
    // refuses a save in which the two differ.
    if (identity && source && folder && folder->owner && is_shared_mailbox_address(store, *chosen, *folder->owner)) {
        draft.options.sender_mode = contracts::SenderMode::OnBehalf;
        draft.options.delegated_owner = *folder->owner;
        draft.options.delegated_identity = identity->email;
    }
    if (!source) {
        draft.text = signature;
        if (html_signature) {
            draft.html = *html_signature;
        } else if (!mobile) {
            // Outside mobile a blank draft always has HTML, if only an empty paragraph when there
            // is no signature. On mobile it stays unset unless the identity brings an HTML
            // signature, so the draft is plain text.
            draft.html = "<p>" + html_lines(signature) + "</p>";
        }
        return draft;
    }

    const mime::ParsedMessage& parsed = source->parsed;
    const auto& summary = parsed.summary;
    const std::string_view prefix = kind == ComposeKind::Forward ? "Fwd:" : "Re:";
    // Only the prefix of the same kind is recognised. Answering "re: Plan" leaves it alone, while
    // forwarding "Re: Plan" gives "Fwd: Re: Plan".
    draft.subject =
        begins_with_prefix(summary.subject, prefix) ? summary.subject : std::string(prefix) + " " + summary.subject;
    // A forward starts with no recipients and no thread references, so it does not join the
    // source's thread.
    if (kind != ComposeKind::Forward) address_answer(draft, *chosen, kind, parsed);
    const auto all_attachments = copy_attachment_list(source->message, parsed);
    // Text and HTML are measured separately, and a body of exactly the limit passes. The test
    // comes before the quote is built because the steps below copy the body several times.
    if (parsed.text.size() > kMaxQuotedBodyBytes || (parsed.html && parsed.html->size() > kMaxQuotedBodyBytes)) {
        return std::unexpected(contracts::protocol_core_error(texts::kMessageTooLargeToQuote));
    }
    const QuoteHeader header = quote_header(*source, labels);
    const std::string quote_text = header.text + "\n" + quoted_lines(parsed.text);

    std::vector<std::string> usable;
    // Blank HTML counts as none, and the quote is then made from the text. The list of usable
    // pictures stays empty in that case, so a reply takes over no attachments.
    const bool has_html = parsed.html && !is_blank(*parsed.html);
    if (has_html) {
        auto shown = shown_inline_images(store, *source);
        if (!shown) return std::unexpected(std::move(shown.error()));
        usable = std::move(*shown);
    }
    if (kind == ComposeKind::Forward) {
        draft.attachments = all_attachments;
    } else {
        // A reply keeps only the pictures its quote still shows. Answering a message with a logo
        // in its body and a PDF beside it carries the logo along and drops the PDF, whereas a
        // forward takes both.
        for (const auto& attachment : all_attachments) {
            if (attachment.content_id &&
                std::find(usable.begin(), usable.end(), *attachment.content_id) != usable.end()) {
                draft.attachments.push_back(attachment);
            }
        }
    }
    // The sanitizer gets the same list of ids that selected the reply's attachments, so the
    // pictures kept in the quote and the files sent with them stay in step. The text fallback is
    // escaped by html_lines.
    const std::string quoted_body =
        has_html ? mime::sanitize_compose_html(*parsed.html, usable) : "<p>" + html_lines(parsed.text) + "</p>";
    std::string signature_html;
    if (html_signature) {
        signature_html = *html_signature;
    } else if (!signature.empty()) {
        signature_html = "<p>" + html_lines(signature) + "</p>";
    }
    // Signature and quote follow an empty paragraph, which leaves a place to write above them.
    // Unlike a blank draft, one with a source has HTML on mobile too.
    draft.html = mime::mark_quoted_html("<p></p>" + signature_html + "<blockquote data-quillpost-quoted=\"true\">" +
                                            header.html + quoted_body + "</blockquote>",
                                        usable);
    // Follows the order of the HTML part. Without a signature the four line feeds simply stand
    // together before the quote header.
    draft.text = "\n\n" + signature + "\n\n" + quote_text;
    return draft;
}

}  // namespace quillpost::core::compose
