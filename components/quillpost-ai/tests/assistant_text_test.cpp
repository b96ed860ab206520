/*
 * Checks the text rules and selection helpers that stand between a planned action and sending it.
 * The intent tests run natural sentences in several languages through the functions that decide
 * whether the user asked to send, to send at once or to save a draft, and whether an action
 * matches what was typed. The other tests cover addresses, quoted text, the choice of recipient,
 * account and calendar, the preview cap and the sending rules. Where a choice is ambiguous or not
 * permitted, the expected result is no choice at all, not a guess.
 */
#include <gtest/gtest.h>

#include <set>

#include "quillpost/ai/assistant_intent.hpp"
#include "quillpost/ai/assistant_text.hpp"

namespace quillpost::ai {
namespace assistant_text_test {

using contracts::AssistantActionKind;
using contracts::LocalId;

TEST(AssistantText, MailAddressSyntax) {
    // At 64 bytes this is one more than a domain label may have, while the part before the @ may
    // be exactly 64; both limits are tested from either side.
    const std::string long_label(64, 'a');
    // The accepted syntax is ASCII only and needs a domain of at least two labels, so localhost
    // fails. A hyphen may not start or end a label, and a trailing dot is refused although DNS
    // itself allows one. A quoted local part is accepted.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a@b.nl", true},
        {"first.last+tag@mail.example.org", true},
        {"\"odd\"@example.org", true},
        {std::string(64, 'a') + "@example.org", true},
        {std::string(65, 'a') + "@example.org", false},
        {"a@localhost", false},
        {"a@@example.org", false},
        {"a@b@example.org", false},
        {"@example.org", false},
        {"a@" + long_label + ".org", false},
        {"a@" + std::string(63, 'a') + ".org", true},
        {"a@-example.org", false},
        {"a@example-.org", false},
        {"a@example..org", false},
        {"a@.example.org", false},
        {"a@example.org.", false},
        {"a b@example.org", false},
        {"a@exa mple.org", false},
        {"j\u00f6rg@example.org", false},
        {"a@ex\u00e4mple.org", false},
        {"<a@example.org>", false},
        {"a,b@example.org", false},
        {"a;b@example.org", false},
        {"a@example_x.org", false},
        {"a\t@example.org", false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(is_valid_mail_address(address), valid) << address;
    // A domain of 254 bytes fails even when each label is fine.
    std::string domain;
    // A round adds a dot, except in the first, and at most 63 letters. The length grows 63, 127,
    // 191, and the last round adds a dot and 253 - 191 = 62 letters, which gives 254. No label
    // exceeds 63, so only the total length can cause the refusal.
    while (domain.size() < 254)
        domain += (domain.empty() ? "" : ".") + std::string(std::min<std::size_t>(63, 253 - domain.size()), 'a');
    EXPECT_FALSE(is_valid_mail_address("a@" + domain.substr(0, 254)));
}

TEST(AssistantText, StripQuotedText) {
    // A line whose first character after white space is > disappears. Elsewhere a quotation is cut
    // and each of its marks becomes one blank, which is why "send" and "now" end up four blanks
    // apart. A mark without a partner cuts to the end of the text. A straight apostrophe between
    // letters is kept, but the curly one opens a quotation, so "don’t send it" shrinks to "don ".
    // Line ends become \n, and one at the very end is dropped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mail Piet\n> old line\nthanks", "mail Piet\nthanks"},
        {"mail Piet\r\n   > indented quote\r\nthanks\r\n", "mail Piet\nthanks"},
        {"mail Piet\n\u00a0> after a no-break space", "mail Piet"},
        {"send \"the report\" now", "send    now"},
        {"send \"the report now", "send  "},
        {"don't send it", "don't send it"},
        {"don\u2019t send it", "don "},
        {"say 'hello' to Piet", "say    to Piet"},
        {"it's Piet's turn", "it's Piet's turn"},
        {"\u201cquoted\u201d text", "   text"},
        {"mixed \"marks\u2019 close", "mixed    close"},
        {"trailing'", "trailing "},
        {"", ""},
        {"line\n", "line"},
        {"line\n\n", "line\n"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(strip_quoted_text(input), expected) << input;
}

TEST(AssistantText, HtmlFromPlainText) {
    EXPECT_EQ(html_from_plain_text("a <\nb"), "a &lt;<br>b");
    // The input is plain text, so an entity typed in it is escaped again and shows up as typed.
    // The apostrophe and the carriage return pass through unchanged; only the line feed becomes a
    // break.
    EXPECT_EQ(html_from_plain_text("Tom &amp; \"Jerry\" > 'x'\r\n"), "Tom &amp;amp; &quot;Jerry&quot; &gt; 'x'\r<br>");
}

TEST(AssistantText, RecipientAndCalendarChoices) {
    contracts::AssistantRecipientResolution resolution;
    resolution.term = "Piet";
    resolution.candidates.push_back({"Piet", "piet@example.org", {}, {}, {}, 90});
    resolution.auto_selected = 0;
    EXPECT_EQ(resolved_recipient_address(resolution, std::nullopt), "piet@example.org");
    // The user's address wins over the automatic pick and need not be among the candidates.
    EXPECT_EQ(resolved_recipient_address(resolution, std::string("jan@example.org")), "jan@example.org");
    // A choice that isn't a valid address gives no recipient. Falling back on the automatic pick
    // would send to someone other than the person the user tried to enter.
    EXPECT_EQ(resolved_recipient_address(resolution, std::string("not an address")), std::nullopt);
    // There is one candidate, so index 1 points past the end and must give no address instead of
    // an out-of-range read.
    resolution.auto_selected = 1;
    EXPECT_EQ(resolved_recipient_address(resolution, std::nullopt), std::nullopt);
    resolution.auto_selected.reset();
    EXPECT_EQ(resolved_recipient_address(resolution, std::nullopt), std::nullopt);
    EXPECT_EQ(resolved_recipient_address(std::nullopt, std::nullopt), std::nullopt);

    contracts::AssistantAction action;
    action.calendar_id = LocalId(3);
    action.calendar_choices = {LocalId(3), LocalId(4)};
    contracts::AssistantActionChoice choice;
    EXPECT_EQ(chosen_calendar_id(action, std::nullopt), LocalId(3));
    // A choice that leaves the calendar unset keeps the planned one; it doesn't clear it.
    EXPECT_EQ(chosen_calendar_id(action, choice), LocalId(3));
    choice.calendar_id = LocalId(4);
    EXPECT_EQ(chosen_calendar_id(action, choice), LocalId(4));
    // Calendar 9 is not among the action's choices. The result is empty and not the planned
    // calendar 3, so a stale or wrong choice can't quietly put the event somewhere else.
    choice.calendar_id = LocalId(9);
    EXPECT_EQ(chosen_calendar_id(action, choice), std::nullopt);
}

contracts::Account account(std::int64_t id, std::string name, std::string email) {
    contracts::Account a;
    a.id = LocalId(id);
    a.display_name = std::move(name);
    a.email = std::move(email);
    return a;
}

contracts::Calendar calendar(std::int64_t id, std::string name, bool can_write, bool is_default) {
    contracts::Calendar c;
    c.id = LocalId(id);
    c.name = std::move(name);
    c.can_write = can_write;
    c.is_default = is_default;
    return c;
}

TEST(AssistantText, ChooseSendingAccount) {
    // The mixed case and the accented capital are there to test matching that ignores case beyond
    // ASCII.
    const std::vector<contracts::Account> accounts{account(1, "Work", "me@work.example"),
                                                   account(2, "\u00c9cole", "me@school.example"),
                                                   account(3, "Home", "Me@Home.example")};
    const std::vector<LocalId> all{LocalId(1), LocalId(2), LocalId(3)};
    // With no name given, the preferred id decides. The second part of the result lists the
    // available accounts whether or not one was chosen, so the user can still be asked.
    EXPECT_EQ(choose_sending_account(accounts, "", LocalId(2)), (IdChoice{LocalId(2), all}));
    // A name that matches wins over the preferred id, which here belongs to no account.
    EXPECT_EQ(choose_sending_account(accounts, "work", LocalId(9)), (IdChoice{LocalId(1), all}));
    // The blanks around the name are trimmed, the no-break space included, before the comparison.
    EXPECT_EQ(choose_sending_account(accounts, "  \u00e9cole\u00a0", std::nullopt), (IdChoice{LocalId(2), all}));
    EXPECT_EQ(choose_sending_account(accounts, "ME@HOME.EXAMPLE", std::nullopt), (IdChoice{LocalId(3), all}));
    EXPECT_EQ(choose_sending_account(accounts, "office", std::nullopt), (IdChoice{std::nullopt, all}));
    EXPECT_EQ(choose_sending_account(accounts, "", std::nullopt), (IdChoice{std::nullopt, all}));
    // A single account is used even though the name doesn't match it, since there is nothing else
    // to choose from.
    EXPECT_EQ(choose_sending_account({accounts[2]}, "office", std::nullopt), (IdChoice{LocalId(3), {LocalId(3)}}));
    // Two accounts of one name: no choice.
    EXPECT_EQ(
        choose_sending_account({accounts[0], account(4, "work", "other@work.example")}, "Work", std::nullopt).chosen,
        std::nullopt);
}

TEST(AssistantText, ChooseCalendar) {
    const auto personal = calendar(1, "Personal", true, false);
    const auto team = calendar(2, "Team", true, false);
    // This calendar is marked as default but can't be written to, so it must neither be chosen nor
    // be listed as a choice.
    const auto holidays = calendar(3, "Holidays", false, true);
    const std::vector<LocalId> both{LocalId(1), LocalId(2)};
    EXPECT_EQ(choose_calendar({personal, team, holidays}, "", std::nullopt), (IdChoice{std::nullopt, both}));
    // The preferred id gives no way around that: naming the read-only calendar by id leaves the
    // choice open.
    EXPECT_EQ(choose_calendar({personal, team, holidays}, "", LocalId(3)), (IdChoice{std::nullopt, both}));
    EXPECT_EQ(choose_calendar({personal, team}, "team ", std::nullopt), (IdChoice{LocalId(2), both}));
    auto marked = team;
    marked.is_default = true;
    EXPECT_EQ(choose_calendar({personal, marked, holidays}, "", std::nullopt), (IdChoice{LocalId(2), both}));
    // An unknown name falls through to the default calendar. For accounts, an unknown name without
    // a preferred id gave no choice.
    EXPECT_EQ(choose_calendar({personal, marked}, "work", std::nullopt), (IdChoice{LocalId(2), both}));
    auto also_marked = personal;
    also_marked.is_default = true;
    // Two defaults cancel each other out; the first in the list is not favoured.
    EXPECT_EQ(choose_calendar({also_marked, marked}, "", std::nullopt), (IdChoice{std::nullopt, both}));
    // Only one writable calendar remains, so it is taken without a name or a default.
    EXPECT_EQ(choose_calendar({personal, holidays}, "", std::nullopt), (IdChoice{LocalId(1), {LocalId(1)}}));
    // The name matches exactly, but write access is checked first, so nothing is left to choose.
    EXPECT_EQ(choose_calendar({holidays}, "Holidays", std::nullopt), (IdChoice{std::nullopt, {}}));
}

TEST(AssistantText, CapPreview) {
    contracts::AssistantAction action;
    action.send_requested = true;
    action.status = contracts::AssistantActionStatus::Ready;
    action.question = "earlier";
    action.preview_body = std::string(32'000, 'a');
    // Exactly 32,000 bytes is still within the cap, so the request to send survives.
    cap_assistant_text(action);
    EXPECT_EQ(action.preview_body.size(), 32'000u);
    EXPECT_TRUE(action.send_requested);

    action.preview_body = std::string(31'999, 'a') + "\u00e9";  // 32,001 bytes
    cap_assistant_text(action);
    // Cutting at 32,000 would leave half of the two-byte é, so the cut moves back to the last
    // whole character at 31,999.
    EXPECT_EQ(action.preview_body.size(), 31'999u);
    // Shortening also withdraws the request to send and sets the action to review, replacing the
    // earlier question. Otherwise the user could approve a message after seeing only part of it.
    EXPECT_FALSE(action.send_requested);
    EXPECT_EQ(action.status, contracts::AssistantActionStatus::NeedsReview);
    EXPECT_EQ(action.question, "The full message is long. Open the saved draft in the composer before sending");

    action.preview_body = std::string(32'001, 'a');
    cap_assistant_text(action);
    // With one-byte letters no character straddles the limit, so the full 32,000 bytes are kept.
    EXPECT_EQ(action.preview_body.size(), 32'000u);
}

TEST(AssistantText, ReviewOutcomeAndPlanIds) {
    const auto outcome = review_required_outcome(2, "Check the recipient");
    EXPECT_EQ(outcome.index, 2);
    EXPECT_EQ(outcome.status, "review_required");
    EXPECT_EQ(outcome.message, "Check the recipient");
    EXPECT_FALSE(outcome.draft_id || outcome.event_id);
    EXPECT_TRUE(outcome.search_ids.empty());

    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const auto id = new_assistant_plan_id(contracts::system_random());
        ASSERT_EQ(id.size(), 48u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so a size of 50 means that no id was drawn twice.
    EXPECT_EQ(ids.size(), 50u);
}

TEST(AssistantIntent, ExplicitSend) {
    // A sending verb is not enough: a condition, a negation, a mention of a draft, or a day, month
    // or time makes the answer false, because the mail should then not go out straight away. The
    // number tests are narrow: "9 h" reads as a time, but "24 h" does not, as no hour of the day
    // has that number. A closing "and send" needs an object such as "it". Verbs inside quotation
    // marks or on a quoted line do not count.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Send the report to Piet", true},
        {"  send the report to Piet", true},
        {"send the report to Piet tomorrow", false},
        {"send it if Piet agrees", false},
        {"send it at 10:30", false},
        {"send it on 3.5", false},
        {"don't send it", false},
        {"do not send it", false},
        {"send it as a draft", false},
        {"please write a mail", false},
        {"Maak een mail voor Piet en verstuur hem", true},
        {"stuur Piet een mail om 9 uur", false},
        {"stuur Piet een mail om 9 u", false},
        {"send Piet the figures at 9 h", false},
        {"send Piet the figures at 24 h", true},
        {"send the mail to Piet without attachments", false},
        {"stuur niet", false},
        {"send Piet a note, not a letter", false},
        {"Stuur Piet de cijfers", true},
        {"verstuur de cijfers", true},
        {"envoyer le rapport", true},
        {"senden Sie den Bericht", true},
        {"write to Piet and send it", true},
        {"write to Piet and send", false},
        {"mail \"send the report\" to Piet", false},
        {"> send it\nwrite to Piet", false},
        {"send the emails", true},
        {"send the report in march", false},
        {"send the report to Piet, Monday", false},
    };
    for (const auto& [instruction, expected] : cases) {
        EXPECT_EQ(is_explicit_send_request(instruction), expected) << instruction;
    }
}

TEST(AssistantIntent, SendNowAndSaveDraft) {
    // This is stricter than an explicit send request. The text must open with the phrase, so "Send
    // the report now" fails, and a question mark, an exclamation mark, a second line or a later
    // day turns it down as well.
    const std::vector<std::pair<std::string, bool>> now{
        {"Send now to Piet: the figures are ready", true},
        {"send now", false},
        // The phrase must be followed by what to send: its trailing blank alone is not enough.
        {"send now ", false},
        {"send now, please", false},
        {"Send now to Piet?", false},
        {"Send now to Piet!", false},
        {"send now to Piet\nthe figures", false},
        {"stuur nu de cijfers naar Piet", true},
        {"Send the report now", false},
        {"send now to Piet tomorrow", false},
    };
    for (const auto& [instruction, expected] : now)
        EXPECT_EQ(is_send_now_request(instruction), expected) << instruction;

    // One negation rules out the whole instruction: "geen concept, maak een concept" is false
    // although its second half alone would ask for a draft. Words inside quotation marks are
    // ignored here too.
    const std::vector<std::pair<std::string, bool>> draft{
        {"Save as draft", true},
        {"don't save as draft", false},
        {"maak een concept voor Piet", true},
        {"Sla het op als concept", true},
        {"draft an email to Piet", true},
        {"geen concept, maak een concept", false},
        {"write to Piet", false},
        {"\"save as draft\" is what he said", false},
    };
    for (const auto& [instruction, expected] : draft) {
        EXPECT_EQ(is_save_draft_request(instruction), expected) << instruction;
    }
}

TEST(AssistantIntent, InstructionMentionsAction) {
    contracts::AssistantAction mail;
    mail.kind = AssistantActionKind::ComposeMail;
    contracts::AssistantRecipientResolution piet;
    piet.term = "Piet";
    mail.recipient = piet;
    // Mail needs two things in the instruction: a word for mailing and the recipient's term. The
    // next two lines each lack one of them.
    EXPECT_TRUE(instruction_mentions_action("mail Piet about the meeting", mail));
    EXPECT_FALSE(instruction_mentions_action("write to everyone", mail));
    EXPECT_FALSE(instruction_mentions_action("tell Piet about it", mail));
    // Quoted text is left out of the search, so a name found only there doesn't tie the action to
    // the instruction.
    EXPECT_FALSE(instruction_mentions_action("mail \"Piet\" about it", mail));
    // Without a recipient there is no name to look for, and the mail action counts as not
    // mentioned even though the sentence is the one that passed before.
    mail.recipient.reset();
    EXPECT_FALSE(instruction_mentions_action("mail Piet about the meeting", mail));

    contracts::AssistantAction reply;
    reply.kind = AssistantActionKind::ReplyMail;
    EXPECT_TRUE(instruction_mentions_action("Beantwoord dit bericht", reply));
    EXPECT_FALSE(instruction_mentions_action("thank him", reply));

    contracts::AssistantAction event;
    event.kind = AssistantActionKind::CreateEvent;
    contracts::AssistantRecipientResolution anna;
    anna.term = "Anna";
    event.attendees = {anna};
    EXPECT_TRUE(instruction_mentions_action("plan a meeting with Anna", event));
    // The attendee's term is matched without regard to case.
    EXPECT_TRUE(instruction_mentions_action("plan lunch with anna", event));
    EXPECT_FALSE(instruction_mentions_action("meet Anna", event));
    // The planning word alone is not enough while the action has an attendee whose name is absent
    // from the text.
    EXPECT_FALSE(instruction_mentions_action("plan", event));
    EXPECT_FALSE(instruction_mentions_action("schedule a call with Bob", event));
    // With no attendees left, the wording for an event is enough; mail without a recipient was
    // refused in the same situation.
    event.attendees.clear();
    EXPECT_TRUE(instruction_mentions_action("Zet een afspraak in de agenda", event));

    // These kinds neither send nor create anything, so they pass even for an empty instruction.
    for (const auto kind : {AssistantActionKind::SummarizeThread, AssistantActionKind::FindMail,
                            AssistantActionKind::NeedsClarification}) {
        contracts::AssistantAction other;
        other.kind = kind;
        EXPECT_TRUE(instruction_mentions_action("", other));
    }
}

}  // namespace assistant_text_test
}  // namespace quillpost::ai

namespace quillpost::ai {
namespace assistant_text_test {

// LocalId resolves here because this block reopens the namespace in which it was declared above.
TEST(AssistantText, RulesAllowSending) {
    contracts::AssistantRules rules;
    rules.auto_send_mail = true;
    rules.daily_send_limit = 2;
    rules.send_account_ids = {LocalId(1)};
    // An entry that starts with @ admits a whole domain, while another entry must equal the full
    // address. Capitals don't matter on either side.
    rules.send_allowlist = {"@Example.ORG", "piet@partner.example"};
    // The helper is bound to the rules object above; the altered copies further down therefore
    // call the function directly.
    const auto allows = [&](std::vector<std::string> recipients, LocalId account = LocalId(1)) {
        return rules_allow_sending(rules, account, recipients);
    };
    EXPECT_TRUE(allows({"anna@example.org"}));
    EXPECT_TRUE(allows({"ANNA@EXAMPLE.org", "Piet@Partner.Example"}));
    // A domain entry doesn't cover its subdomains. The following lines add text after or before an
    // allowed entry, so a match on only part of an address would wrongly let them through.
    EXPECT_FALSE(allows({"anna@mail.example.org"}));
    EXPECT_FALSE(allows({"anna@example.org.evil"}));
    EXPECT_FALSE(allows({"piet@partner.example.com"}));
    EXPECT_FALSE(allows({"xpiet@partner.example"}));
    // One recipient off the list blocks the mail, even when another is allowed.
    EXPECT_FALSE(allows({"anna@example.org", "mallory@elsewhere.example"}));
    // Without this rule an empty list would pass, since no recipient in it fails the check.
    EXPECT_FALSE(allows({}));
    EXPECT_FALSE(allows({"anna@example.org"}, LocalId(2)));
    // From here each copy disables one condition and keeps the rest, so the refusal shows that
    // this condition is needed on its own. A limit of zero means no sending, not unlimited
    // sending, and an empty allowlist admits nobody.
    auto off = rules;
    off.auto_send_mail = false;
    EXPECT_FALSE(rules_allow_sending(off, LocalId(1), {"anna@example.org"}));
    auto no_limit = rules;
    no_limit.daily_send_limit = 0;
    EXPECT_FALSE(rules_allow_sending(no_limit, LocalId(1), {"anna@example.org"}));
    auto no_list = rules;
    no_list.send_allowlist.clear();
    EXPECT_FALSE(rules_allow_sending(no_list, LocalId(1), {"anna@example.org"}));
    // The defaults never send.
    EXPECT_FALSE(rules_allow_sending(contracts::AssistantRules{}, LocalId(1), {"anna@example.org"}));
}

}  // namespace assistant_text_test
}  // namespace quillpost::ai
