/*
 * Checks how composed messages are validated, written as MIME text and prepared for SMTP. Tests of
 * whole messages start from basic() or full(), may change some fields, build with draft() or
 * prepare_submission(), then search the bytes or parse them back with reparse(). A draft keeps Bcc
 * and the private X-Quillpost headers; a submission drops both and carries its recipients in an
 * envelope. The generator behind sources() is shared and moves on with each draw, so the test that
 * expects exact random values makes its own. The last tests call the mailbox and header length
 * checks directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <chrono>
#include <regex>

#include "outgoing_ids.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/outgoing.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace outgoing_test {

using testing::is_protocol;

// Every message below is built at this instant with this seed, so dates, identifiers and boundaries are fixed.
constexpr auto kBuiltAt = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{9} +
                          std::chrono::minutes{30} + std::chrono::nanoseconds{123};

// No test advances this shared clock, so builds through it stay at kBuiltAt. The generator, by
// contrast, changes state as identifiers and boundaries are drawn.
struct Sources {
    contracts::ManualClock clock{kBuiltAt};
    contracts::SeededRandom random{2026};
};

// The function-local static is created on first use and lives for the whole run. What one test
// draws therefore shifts the values the next one gets, and running a single test alone can give
// other boundaries than a full run. Tests using it must not compare generated values with
// literals.
Sources& sources() {
    static Sources shared;
    return shared;
}

// Both samples hold bytes that plain text transfer would damage: a CR LF pair, a lone LF and
// values above 0x7F. Getting them back unchanged shows that attachment data is encoded and not
// treated as text lines.
const std::string kImage = "\x89PNG\r\n\x1a\nimage-bytes";
const std::string kPdf = "%PDF-1.7 file \xff\xfe bytes";

// The smallest message that passes validation and can also be submitted. Its literals are counted
// elsewhere: the 65536-byte header cases subtract 63 for these names, addresses and message id, so
// changing one of them here means changing that number too.
OutgoingMessage basic() {
    OutgoingMessage message;
    message.from = {"Ann Example", "ann@example.com"};
    message.to = {{"Bob", "bob@example.net"}};
    message.subject = "Hello";
    message.text = "Plain body\n";
    message.message_id = "fixed-1@example.com";
    return message;
}

// Fills the fields that need special writing while staying an own-account message; tests of
// delegation add the sender and its options themselves.
OutgoingMessage full() {
    OutgoingMessage message = basic();
    message.to.push_back({std::nullopt, "carol@example.org"});
    // The comma would split the address list if the name were written unquoted, and the umlaut
    // needs encoding in a header, so one name covers both.
    message.cc = {{"Dörte, the second", "doerte@example.de"}};
    message.bcc = {{"Hidden", "hidden@example.com"}};
    message.reply_to = {{std::nullopt, "replies@example.com"}};
    message.subject = "Grüße — quarterly numbers and a subject long enough to be folded over more than one line";
    message.text = "Hallo Dörte,\nthe numbers are attached.\n";
    message.html = "<p>Hallo D&ouml;rte, <img src=\"cid:chart@ann\"></p>";
    message.in_reply_to = "question@example.de";
    message.references = {"root@example.de", "question@example.de"};
    // The content identifier decides the form of a part: the chart has one, matching the cid link
    // in the HTML, and is written inline, while the PDF has none and becomes a normal attachment.
    // Tests cut the text between the two parts, so the image must stay first.
    message.attachments = {{"chart.png", "image/png", as_raw(kImage), "chart@ann"},
                           {"Bericht Ü.pdf", "application/pdf", as_raw(kPdf), std::nullopt}};
    message.options.priority = Importance::High;
    message.options.request_read_receipt = true;
    message.options.request_delivery_receipt = true;
    return message;
}

// Builds with the shared sources and the full content limit. EXPECT is used because gtest's ASSERT
// macros only work in functions returning void; after a failure the caller goes on with an empty
// string, so its own checks will usually fail as well.
std::string draft(const OutgoingMessage& message) {
    auto bytes = build_draft_message(message, kMessageContentLimit, sources().clock, sources().random);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : testing::describe(bytes.error()));
    return bytes ? std::string(bytes->view()) : std::string{};
}

// Takes the clock from the caller so that a test can move time, and uses its own generator so that
// the call leaves the shared one untouched.
std::string draft_with(const OutgoingMessage& message, const contracts::Clock& clock) {
    contracts::SeededRandom random(1);
    auto bytes = build_draft_message(message, kMessageContentLimit, clock, random);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->view()) : std::string{};
}

std::string header_section(const std::string& message) {
    // The + 2 keeps the CR LF that ends the last header but not the blank line. header_names()
    // relies on this, since it looks for a line end after each header. Without a blank line, npos
    // + 2 wraps round to 1 and at most one character is returned.
    return message.substr(0, message.find("\r\n\r\n") + 2);
}

std::vector<std::string> header_names(const std::string& message) {
    std::vector<std::string> names;
    std::string headers = header_section(message);
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find("\r\n", start);
        std::string line = headers.substr(start, end - start);
        // A line starting with a space or tab continues the header above it, as in a folded
        // subject, and so adds no name. For "To: Bob" the name is the text before the first colon,
        // "To". Names keep their order and repeats, which lets a test compare the whole sequence.
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
        start = end + 2;
    }
    return names;
}

// Parses with an empty remote reference and state, since the tests look only at what comes from
// the bytes. A parse failure is recorded and an empty message returned, so the caller's
// comparisons still run.
ParsedMessage reparse(const std::string& bytes) {
    auto parsed = parse_mime_message(as_raw(bytes), RemoteRef{}, MessageState{});
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedMessage{});
}

TEST(OutgoingMessage, DraftParsesBackToTheSameFields) {
    OutgoingMessage message = full();
    std::string bytes = draft(message);
    ParsedMessage parsed = reparse(bytes);
    const MessageSummary& summary = parsed.summary;
    // The parser gives From as a list, so the single sender is wrapped in one before comparing.
    EXPECT_EQ(summary.from, std::vector<Address>{message.from});
    EXPECT_EQ(summary.to, message.to);
    EXPECT_EQ(summary.cc, message.cc);
    EXPECT_EQ(summary.bcc, message.bcc);
    EXPECT_EQ(summary.reply_to, message.reply_to);
    EXPECT_EQ(summary.subject, message.subject);
    // The text travels with CR LF line ends and is read back as it travels.
    EXPECT_EQ(parsed.text, testing::crlf(message.text));
    EXPECT_EQ(parsed.html, message.html);
    EXPECT_EQ(summary.message_id, message.message_id);
    EXPECT_EQ(parsed.in_reply_to, message.in_reply_to);
    EXPECT_EQ(parsed.references, message.references);
    EXPECT_EQ(parsed.options, message.options);
    ASSERT_TRUE(summary.sent_at.has_value());
    ASSERT_EQ(summary.attachments.size(), 2u);
    EXPECT_EQ(summary.attachments[0].mime_type, "image/png");
    EXPECT_EQ(summary.attachments[0].content_id, "chart@ann");
    // full() names this file chart.png, but an inline part is written without a file name, so the
    // name is lost on the way back. The content identifier is what survives.
    EXPECT_EQ(summary.attachments[0].filename, std::nullopt);
    EXPECT_EQ(summary.attachments[1].filename, "Bericht Ü.pdf");
    // The part identifiers come from the parsed summary and are passed back with the same bytes,
    // which checks that the two functions agree on how parts are numbered. The contents are
    // expected in the order of the requested identifiers.
    std::vector<std::string> ids{summary.attachments[0].part_id, summary.attachments[1].part_id};
    auto parts = list_mime_attachments(as_raw(bytes), ids, kMessageContentLimit);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ((*parts)[0].bytes, kImage);
    EXPECT_EQ((*parts)[1].bytes, kPdf);
    // Every line ends in CR LF and no line is longer than the RFC 5322 limit.
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ASSERT_EQ(bytes[i - 1], '\r') << i;
        // The count leaves out the CR LF: for "ab" CR LF at the start, the LF is at index 3 and
        // the length is 3 - 1 - 0 = 2.
        EXPECT_LE(i - 1 - line_start, 998u) << i;
        line_start = i + 1;
    }
}

TEST(OutgoingMessage, DelegatedDraftRoundTripsItsComposeOptions) {
    // Both delegated modes must survive a draft, but only OnBehalf names the assistant in a Sender
    // header. With SendAs the parser has to recover the same options without that header.
    for (SenderMode mode : {SenderMode::OnBehalf, SenderMode::SendAs}) {
        OutgoingMessage message = basic();
        message.from = {"Boss", "boss@example.com"};
        message.sender = Address{"Assistant", "assistant@example.com"};
        message.options.sender_mode = mode;
        message.options.delegated_owner = "boss@example.com";
        message.options.delegated_identity = "assistant@example.com";
        std::string bytes = draft(message);
        EXPECT_EQ(reparse(bytes).options, message.options);
        std::vector<std::string> names = header_names(bytes);
        bool has_sender = std::find(names.begin(), names.end(), "Sender") != names.end();
        EXPECT_EQ(has_sender, mode == SenderMode::OnBehalf);

        auto submission = prepare_submission(message, kMessageContentLimit, sources().clock, sources().random);
        ASSERT_TRUE(submission.has_value());
        EXPECT_EQ(submission->message.view().find("X-Quillpost"), std::string::npos);
        // In both modes the envelope names the person who really sends, not the From address, so
        // the assistant's mailbox is the SMTP sender even when the message shows only the boss.
        EXPECT_EQ(submission->envelope.from, "assistant@example.com");
    }
}

// Starts from full() and adds delegation so that all the optional headers appear at once.
// Comparing the complete list catches a header that is missing, repeated or moved, which single
// searches would not.
TEST(OutgoingMessage, WritesHeadersInTheFixedOrder) {
    OutgoingMessage message = full();
    message.from = {"Boss", "boss@example.com"};
    message.sender = Address{"Assistant", "assistant@example.com"};
    message.options.sender_mode = SenderMode::OnBehalf;
    message.options.delegated_owner = "boss@example.com";
    message.options.delegated_identity = "assistant@example.com";
    std::vector<std::string> expected{"From",
                                      "Subject",
                                      "Sender",
                                      "X-Quillpost-Sender-Mode",
                                      "X-Quillpost-Delegated-Owner",
                                      "X-Quillpost-Delegated-Identity",
                                      "Importance",
                                      "X-Priority",
                                      "Disposition-Notification-To",
                                      "X-Quillpost-Delivery-Receipt",
                                      "To",
                                      "Cc",
                                      "Bcc",
                                      "Reply-To",
                                      "Message-ID",
                                      "In-Reply-To",
                                      "References",
                                      "Date",
                                      "MIME-Version",
                                      "Content-Type"};
    std::string bytes = draft(message);
    EXPECT_EQ(header_names(bytes), expected);
    // The read receipt is asked for at the From address, the boss, and not at the assistant's
    // address in Sender.
    EXPECT_NE(bytes.find("\r\nDisposition-Notification-To: boss@example.com\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\nImportance: high\r\nX-Priority: 1\r\n"), std::string::npos);

    auto submission = prepare_submission(message, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_TRUE(submission.has_value());
    std::vector<std::string> sent = header_names(std::string(submission->message.view()));
    std::vector<std::string> expected_sent;
    for (const std::string& name : expected) {
        // The expected submission is derived from the draft list, so the order of the remaining
        // headers is checked too. Four X-Quillpost names and Bcc go, leaving 15 of 20; X-Priority
        // stays because it does not have the private prefix.
        if (!name.starts_with("X-Quillpost") && name != "Bcc") expected_sent.push_back(name);
    }
    EXPECT_EQ(sent, expected_sent);
}

TEST(OutgoingMessage, BodyStructureFollowsTheContent) {
    OutgoingMessage text_only = basic();
    std::string bytes = draft(text_only);
    EXPECT_NE(header_section(bytes).find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    EXPECT_EQ(bytes.find("multipart"), std::string::npos);
    // The default importance is written out as well: normal gives X-Priority 3, as high gives 1.
    EXPECT_NE(bytes.find("\r\nImportance: normal\r\nX-Priority: 3\r\n"), std::string::npos);

    OutgoingMessage alternative = basic();
    alternative.html = "<p>x</p>";
    bytes = draft(alternative);
    EXPECT_NE(header_section(bytes).find("multipart/alternative"), std::string::npos);
    // In multipart/alternative the later part is the preferred one, so plain text must come before
    // HTML or mail programs would favour the plain version.
    EXPECT_LT(bytes.find("text/plain"), bytes.find("text/html"));

    bytes = draft(full());
    EXPECT_NE(header_section(bytes).find("multipart/mixed"), std::string::npos);
    std::size_t alt = bytes.find("Content-Type: multipart/alternative");
    std::size_t image = bytes.find("Content-Type: image/png");
    std::size_t pdf = bytes.find("Content-Type: application/pdf");
    ASSERT_NE(alt, std::string::npos);
    EXPECT_LT(alt, image);
    EXPECT_LT(image, pdf);
    // Runs from the image's Content-Type to the PDF's, so the PDF's own file name cannot satisfy
    // or upset the checks on the inline part.
    std::string inline_part = bytes.substr(image, pdf - image);
    EXPECT_NE(inline_part.find("Content-Disposition: inline\r\n"), std::string::npos);
    EXPECT_NE(inline_part.find("<chart@ann>"), std::string::npos);
    EXPECT_EQ(inline_part.find("filename"), std::string::npos);
    // The name is not ASCII, so it takes the extended filename* form with percent-encoded UTF-8:
    // the space becomes %20 and Ü becomes %C3%9C.
    EXPECT_NE(bytes.find("Content-Disposition: attachment; filename*=UTF-8''Bericht%20%C3%9C.pdf", pdf),
              std::string::npos);
    // The inline image sits beside the alternative part inside multipart/mixed, with no
    // multipart/related wrapper.
    EXPECT_EQ(bytes.find("multipart/related"), std::string::npos);
}

TEST(OutgoingMessage, SubmissionDropsBccAndDeduplicatesEnvelopeRecipients) {
    OutgoingMessage message = basic();
    message.to = {
        {std::nullopt, "Bob@Example.net"}, {std::nullopt, "bob@EXAMPLE.NET"}, {std::nullopt, "bob@example.net"}};
    message.cc = {{std::nullopt, "Bob@example.NET"}};
    message.bcc = {{"Secret", "secret@example.com"}};
    message.options.request_delivery_receipt = true;
    auto submission = prepare_submission(message, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_TRUE(submission.has_value());
    EXPECT_EQ(submission->envelope,
              (SmtpEnvelope{true, "ann@example.com", {"Bob@Example.net", "bob@EXAMPLE.NET", "secret@example.com"}}));
    // The hidden recipient must be reachable through the envelope alone; its address may not
    // appear anywhere in the bytes that the others receive.
    EXPECT_EQ(submission->message.view().find("secret@example.com"), std::string::npos);
    EXPECT_TRUE(reparse(std::string(submission->message.view())).summary.bcc.empty());
    EXPECT_EQ(submission->message.view().find("X-Quillpost-Delivery-Receipt"), std::string::npos);

    EXPECT_NE(draft(message).find("Bcc: Secret <secret@example.com>"), std::string::npos);
}

TEST(OutgoingMessage, MessageIdIsKeptOrGenerated) {
    std::string kept = draft(basic());
    EXPECT_NE(kept.find("Message-ID: <fixed-1@example.com>\r\n"), std::string::npos);
    // Searching again from just past the first match shows that keeping the given identifier does
    // not also add a generated one.
    EXPECT_EQ(kept.find("Message-ID", kept.find("Message-ID") + 1), std::string::npos);
    EXPECT_NE(kept.find("\r\nDate: Wed, 16 Dec 2026 09:30:00 +0000\r\n"), std::string::npos) << header_section(kept);
}

TEST(OutgoingMessage, DateMessageIdAndBoundariesComeFromTheGivenSources) {
    OutgoingMessage message = full();
    // Without a fixed identifier the builder has to make one, from the clock and two draws.
    message.message_id.reset();
    contracts::ManualClock clock(kBuiltAt);
    contracts::SeededRandom random(7);
    auto first = build_draft_message(message, kMessageContentLimit, clock, random);
    ASSERT_TRUE(first);
    const std::string text(first->view());
    EXPECT_NE(text.find("\r\nDate: Wed, 16 Dec 2026 09:30:00 +0000\r\n"), std::string::npos) << header_section(text);
    // 1,797,413,400 s and 123 ns after the epoch in hexadecimal, then the seed's first two draws.
    EXPECT_NE(text.find("\r\nMessage-ID: <18f1b1f6d586f07b.63cbe1e459320dd7.044c3cd7f43c661c@quillpost.localhost>\r\n"),
              std::string::npos)
        << header_section(text);

    // The same instant and seed give the same bytes; the next draw gives a new identifier and new boundaries.
    contracts::SeededRandom again(7);
    // A fresh generator with the same seed repeats the bytes, whereas the first generator has
    // already moved on and must give a new identifier in the build after this one, although the
    // clock has not moved.
    auto repeated = build_draft_message(message, kMessageContentLimit, clock, again);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->view(), first->view());
    auto next = build_draft_message(message, kMessageContentLimit, clock, random);
    ASSERT_TRUE(next);
    EXPECT_NE(reparse(std::string(next->view())).summary.message_id, reparse(text).summary.message_id);
    // 31 days after 16 December crosses both a month and a year end, so day, month, year and
    // weekday all have to be worked out anew.
    clock.advance(std::chrono::hours{24 * 31});
    EXPECT_NE(draft_with(message, clock).find("\r\nDate: Sat, 16 Jan 2027 09:30:00 +0000\r\n"), std::string::npos);
}

TEST(OutgoingMessage, DatesAreWrittenInRfc5322Form) {
    using namespace std::chrono;
    // The day of the month has no leading zero, while hours, minutes and seconds are padded to two
    // digits.
    EXPECT_EQ(detail::format_date(sys_days{2023y / January / 3} + 8h + 5min + 9s), "Tue, 3 Jan 2023 08:05:09 +0000");
    EXPECT_EQ(detail::format_date(sys_days{1999y / December / 31} + 23h + 59min + 59s),
              "Fri, 31 Dec 1999 23:59:59 +0000");
}

// One row of the validation table: change edits a fresh basic() message, and name labels the row
// when it fails.
struct ValidationCase {
    std::string name;
    std::function<void(OutgoingMessage&)> change;
    std::string error;  // empty: valid
};

TEST(OutgoingMessage, ValidatesHeadersBeforeWriting) {
    const std::string kTooMany = "Too many recipients, attachments or reference headers";
    const std::string kBadHeader = "Message header is too large or contains a control character";
    const std::string kBadReference = "Invalid message reference identifier";
    const std::string kMismatch = "Delegated sender does not match the selected identity";
    // Sets up a delegation that agrees with itself: the owner equals From and the identity equals
    // the sender. Each mismatch row then breaks one relation, so the error can have only that
    // cause.
    auto delegated = [](OutgoingMessage& m, SenderMode mode) {
        m.sender = Address{"Me", "me@example.com"};
        m.options.sender_mode = mode;
        m.options.delegated_owner = m.from.email;
        m.options.delegated_identity = "me@example.com";
    };
    // Static storage lets the lambdas without captures below name it.
    static const std::string kData = "x";
    const std::vector<ValidationCase> cases = {
        {"plain message", [](OutgoingMessage&) {}, ""},
        {"own with delegated owner", [](OutgoingMessage& m) { m.options.delegated_owner = "x@example.com"; },
         "An own-account message cannot use a delegated sender"},
        {"own with a sender",
         [](OutgoingMessage& m) {
             m.sender = Address{std::nullopt, "me@example.com"};
         },
         "An own-account message cannot use a delegated sender"},
        {"on behalf without sender", [](OutgoingMessage& m) { m.options.sender_mode = SenderMode::OnBehalf; },
         "Choose your own sending identity"},
        {"on behalf", [&](OutgoingMessage& m) { delegated(m, SenderMode::OnBehalf); }, ""},
        {"sender equal to from but for case",
         [&](OutgoingMessage& m) {
             // Sender and From are compared without regard to case, so ANN@ counts as the same
             // mailbox as ann@ and the delegation is refused. The identity is changed along with
             // the sender so that those two still agree.
             delegated(m, SenderMode::OnBehalf);
             m.sender->email = "ANN@example.com";
             m.options.delegated_identity = "ANN@example.com";
         },
         kMismatch},
        {"identity differs from sender",
         [&](OutgoingMessage& m) {
             delegated(m, SenderMode::SendAs);
             m.options.delegated_identity = "other@example.com";
         },
         kMismatch},
        {"owner differs from from",
         [&](OutgoingMessage& m) {
             delegated(m, SenderMode::SendAs);
             // The owner is held to a stricter rule than the sender: a capital A alone makes it
             // differ from From.
             m.options.delegated_owner = "Ann@example.com";
         },
         kMismatch},
        {"1000 recipients",
         [](OutgoingMessage& m) {
             // The limit covers To, Cc and Bcc together: 500 + 300 + 200 = 1000 passes, and the
             // next row's 201 makes 1001. At 13 bytes an address the texts stay far below the
             // 65536-byte header limit, so only the count is tested.
             m.to.assign(500, {std::nullopt, "a@example.com"});
             m.cc.assign(300, {std::nullopt, "b@example.com"});
             m.bcc.assign(200, {std::nullopt, "c@example.com"});
         },
         ""},
        {"1001 recipients",
         [](OutgoingMessage& m) {
             m.to.assign(500, {std::nullopt, "a@example.com"});
             m.cc.assign(300, {std::nullopt, "b@example.com"});
             m.bcc.assign(201, {std::nullopt, "c@example.com"});
         },
         kTooMany},
        {"1001 reply-to",
         [](OutgoingMessage& m) {
             m.reply_to.assign(1001, {std::nullopt, "r@example.com"});
         },
         kTooMany},
        {"1001 references", [](OutgoingMessage& m) { m.references.assign(1001, "r@x"); }, kTooMany},
        {"256 attachments",
         [](OutgoingMessage& m) {
             m.attachments.assign(256, {"a.txt", "text/plain", as_raw(kData), std::nullopt});
         },
         ""},
        {"257 attachments",
         [](OutgoingMessage& m) {
             m.attachments.assign(257, {"a.txt", "text/plain", as_raw(kData), std::nullopt});
         },
         kTooMany},
        {"tab in subject", [](OutgoingMessage& m) { m.subject = "a\tb"; }, kBadHeader},
        {"C1 control in a name", [](OutgoingMessage& m) { m.to[0].name = "Bob\u0085"; }, kBadHeader},
        {"DEL in an address",
         [](OutgoingMessage& m) {
             m.cc = {{std::nullopt, "x\x7f@example.com"}};
         },
         kBadHeader},
        {"header texts of 65536 bytes",
         [](OutgoingMessage& m) {
             // From (15 + 11), To (15 + 3) and the message id (19) leave the rest for the subject.
             m.subject = std::string(65536 - 63, 's');
         },
         ""},
        {"header texts of 65537 bytes", [](OutgoingMessage& m) { m.subject = std::string(65536 - 63 + 1, 's'); },
         kBadHeader},
        {"reference of 900 bytes", [](OutgoingMessage& m) { m.references = {std::string(900, 'r')}; }, ""},
        {"reference of 901 bytes", [](OutgoingMessage& m) { m.references = {std::string(901, 'r')}; }, kBadReference},
        {"reference with a space", [](OutgoingMessage& m) { m.references = {"a b@x"}; }, kBadReference},
        {"reference in angle brackets", [](OutgoingMessage& m) { m.in_reply_to = "<a@x>"; }, kBadReference},
        {"empty message id", [](OutgoingMessage& m) { m.message_id = ""; }, kBadReference},
        {"media type with a parameter",
         [](OutgoingMessage& m) {
             m.attachments = {{"a.txt", "text/plain;charset=utf-8", as_raw(kData), std::nullopt}};
         },
         "Attachment media type must be a type/subtype without parameters"},
        {"media type with two slashes",
         [](OutgoingMessage& m) {
             m.attachments = {{"a", "a/b/c", as_raw(kData), std::nullopt}};
         },
         "Attachment media type must be a type/subtype without parameters"},
        {"media type without slash",
         [](OutgoingMessage& m) {
             m.attachments = {{"a", "pdf", as_raw(kData), std::nullopt}};
         },
         "Invalid attachment media type"},
        {"file name with a line break",
         [](OutgoingMessage& m) {
             m.attachments = {{"a\r\nb", "text/plain", as_raw(kData), std::nullopt}};
         },
         kBadHeader},
        {"content id with angle brackets",
         [](OutgoingMessage& m) {
             m.attachments = {{"a", "image/png", as_raw(kData), "<id@x>"}};
         },
         "Invalid inline content identifier"},
    };
    for (const ValidationCase& c : cases) {
        // Each row gets its own message, so no change carries over to the next.
        OutgoingMessage message = basic();
        c.change(message);
        auto valid = validate_outgoing_headers(message);
        if (c.error.empty()) {
            EXPECT_TRUE(valid.has_value()) << c.name << ": " << (valid ? "" : testing::describe(valid.error()));
        } else {
            // ASSERT ends the whole test here, because error() may only be read from a result that
            // failed; the rows after a wrongly accepted one are then not run.
            ASSERT_FALSE(valid.has_value()) << c.name;
            EXPECT_TRUE(is_protocol(valid.error(), c.error)) << c.name << ": " << testing::describe(valid.error());
        }
    }
}

// A display name or address of the user's own identity comes from a server or an account setting; written into
// the Sender header unchecked it could add header lines of its own.
TEST(OutgoingMessage, SenderIsCheckedLikeEveryOtherHeaderValue) {
    const std::string kBadHeader = "Message header is too large or contains a control character";
    for (const std::string& name :
         std::vector<std::string>{"Me\r\nBcc: victim@example.com", "Me\tTab", std::string(65536, 'n')}) {
        // Delegation is set up consistently so that the name is the only reason to refuse. The
        // third name uses all 65536 bytes by itself, and the other header texts push the total
        // over the limit.
        OutgoingMessage message = basic();
        message.sender = Address{name, "me@example.com"};
        message.options.sender_mode = SenderMode::OnBehalf;
        message.options.delegated_owner = message.from.email;
        message.options.delegated_identity = "me@example.com";
        auto draft_bytes = build_draft_message(message, kMessageContentLimit, sources().clock, sources().random);
        ASSERT_FALSE(draft_bytes.has_value());
        EXPECT_TRUE(is_protocol(draft_bytes.error(), kBadHeader));
        // Drafts and submissions are separate entry points, so the same refusal is expected from
        // both.
        auto submission = prepare_submission(message, kMessageContentLimit, sources().clock, sources().random);
        ASSERT_FALSE(submission.has_value());
        EXPECT_TRUE(is_protocol(submission.error(), kBadHeader));
    }
}

TEST(OutgoingMessage, SubmissionChecksMailboxesAndRecipients) {
    const std::string kBadMailbox = "Enter a valid ASCII mailbox address; international domains need their ASCII form";
    OutgoingMessage idn = basic();
    idn.to = {{std::nullopt, "user@bücher.example"}};
    auto refused = prepare_submission(idn, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_protocol(refused.error(), kBadMailbox));
    // The same domain in its ASCII form is accepted; the builder does not convert it for the
    // caller.
    idn.to = {{std::nullopt, "user@xn--bcher-kva.example"}};
    EXPECT_TRUE(prepare_submission(idn, kMessageContentLimit, sources().clock, sources().random).has_value());

    OutgoingMessage bad_reply = basic();
    bad_reply.reply_to = {{std::nullopt, "no-at-sign"}};
    refused = prepare_submission(bad_reply, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_protocol(refused.error(), kBadMailbox));
    EXPECT_TRUE(build_draft_message(bad_reply, kMessageContentLimit, sources().clock, sources().random).has_value());  // drafts may be unfinished

    OutgoingMessage nobody = basic();
    // basic() has no Cc or Bcc, so clearing To leaves the envelope without recipients.
    nobody.to.clear();
    refused = prepare_submission(nobody, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_protocol(refused.error(), "Add at least one recipient before sending"));

    OutgoingMessage receipt = basic();
    // A draft may hold an unfinished address, but a read receipt needs the From address for its
    // own header, so here even a draft is refused.
    receipt.from.email = "not a mailbox";
    receipt.options.request_read_receipt = true;
    auto draft_bytes = build_draft_message(receipt, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_FALSE(draft_bytes.has_value());
    EXPECT_TRUE(is_protocol(draft_bytes.error(), "Choose a valid sender before requesting a read receipt"));
    // Calling the shared builder directly gives the same error, so the check does not depend on
    // which wrapper is used.
    auto built = build_outgoing_message(receipt, false, kMessageContentLimit, sources().clock, sources().random);
    ASSERT_FALSE(built.has_value());
    EXPECT_TRUE(is_protocol(built.error(), "Choose a valid sender before requesting a read receipt"));
}

TEST(OutgoingMessage, SizeLimits) {
    // Content total: exactly the limit passes validation, one byte more is too large.
    std::vector<std::uint8_t> half(kMessageContentLimit / 2, 'a');
    OutgoingMessage content = basic();
    // The body text counts towards the total as well, so basic()'s text has to go before the
    // attachments can fill the limit exactly.
    content.text.clear();
    content.attachments = {{"a.bin", "application/octet-stream", std::as_bytes(std::span(half)), std::nullopt},
                           {"b.bin", "application/octet-stream", std::as_bytes(std::span(half)), std::nullopt}};
    EXPECT_TRUE(validate_outgoing_headers(content).has_value());
    content.text = "x";
    auto over = validate_outgoing_headers(content);
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(testing::is_too_large(over.error(), kMessageContentLimit));

    // Written size: the caller's limit holds to the byte.
    OutgoingMessage message = basic();
    std::string bytes = draft(message);
    // basic() has a fixed identifier and a single part without boundaries, so a second build has
    // the same length although the generator is shared.
    EXPECT_TRUE(build_draft_message(message, bytes.size(), sources().clock, sources().random).has_value());
    auto too_large = build_draft_message(message, bytes.size() - 1, sources().clock, sources().random);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_TRUE(testing::is_too_large(too_large.error(), bytes.size() - 1));
    auto submission = prepare_submission(message, 100, sources().clock, sources().random);
    ASSERT_FALSE(submission.has_value());
    EXPECT_TRUE(testing::is_too_large(submission.error(), 100));

    // The limit stops the writer inside an attachment's encoded data as well, and a limit above the content
    // ceiling is brought down to it.
    std::string big(1 << 20, '\x7f');
    OutgoingMessage with_file = basic();
    with_file.attachments = {{"big.bin", "application/octet-stream", as_raw(big), std::nullopt}};
    // The file has 1,048,576 bytes, far more than the 200,000 allowed, so writing stops partway
    // through its data. The error reports the caller's limit, not the content limit.
    auto cut = build_draft_message(with_file, 200000, sources().clock, sources().random);
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(testing::is_too_large(cut.error(), 200000));
    auto whole = prepare_submission(with_file, std::numeric_limits<std::uint64_t>::max(), sources().clock, sources().random);
    ASSERT_TRUE(whole.has_value());
    EXPECT_GT(whole->message.view().size(), big.size());
}

TEST(Mailbox, Syntax) {
    // Each row bends one rule. A quote inside a quoted local part needs a backslash, and a
    // backslash before the closing quote leaves the string open. Address literals need their IPv6
    // tag and IPv4 numbers up to 255. Labels may have 63 bytes and local parts 64; both are tried
    // at the limit and one above it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"user@example.com", true},
        {"first.last+tag@sub.example.co.uk", true},
        {"!#$%&'*+-/=?^_`{|}~@example.com", true},
        {"\"quoted local\"@example.com", true},
        {"\"with \\\" escaped\"@example.com", true},
        {"\"bad \" quote\"@example.com", false},
        {"\"trailing backslash\\\"@example.com", false},
        {"a@b@example.com", false},  // split at the last at sign: "a@b" is no dot-atom
        {"user@[192.0.2.1]", true},
        {"user@[IPv6:2001:db8::1]", true},
        {"user@[300.1.1.1]", false},
        {"user@[2001:db8::1]", false},
        {"user@-example.com", false},
        {"user@example-.com", false},
        {"user@exa_mple.com", false},
        {"user@" + std::string(63, 'a') + ".com", true},
        {"user@" + std::string(64, 'a') + ".com", false},
        {std::string(64, 'l') + "@example.com", true},
        {std::string(65, 'l') + "@example.com", false},
        {"u@" + std::string(248, 'd'), false},  // 251 bytes but a label above 63
        {"@example.com", false},
        {"user@", false},
        {"user", false},
        {"us er@example.com", false},
        {"user.@example.com", false},
        {"user..x@example.com", false},
        {"user@example..com", false},
        {"üser@example.com", false},
        {"user@example.com\x7f", false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(is_valid_mailbox(address), valid) << address;
    // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254 bytes, the longest address accepted. One more byte makes
    // the last label 62, still within its own limit, so only the total length can cause the
    // refusal.
    std::string long_address =
        std::string(64, 'l') + "@" + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(61, 'c');
    EXPECT_EQ(long_address.size(), 254u);
    EXPECT_TRUE(is_valid_mailbox(long_address));
    EXPECT_FALSE(is_valid_mailbox(long_address + "c"));
}

TEST(HeaderValue, RunningTotalSaturates) {
    // Adding 3 to this total would wrap round to 1, which would look like a short header and pass.
    // The sum has to stop at the maximum instead, so that later values added to the same total are
    // refused as well.
    std::uint64_t total = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_FALSE(check_header_value(total, "abc").has_value());
    EXPECT_EQ(total, std::numeric_limits<std::uint64_t>::max());
    total = 0;
    // The total counts bytes, not characters: "caf" is 3, é is 2, the space 1 and U+00A0 2, making
    // 8. U+00A0 comes right after the C1 control range and must be accepted, unlike U+0085 in the
    // table above.
    EXPECT_TRUE(check_header_value(total, "caf\u00e9 \u00a0").has_value());
    EXPECT_EQ(total, 8u);
}

}  // namespace outgoing_test
}  // namespace quillpost::mime
