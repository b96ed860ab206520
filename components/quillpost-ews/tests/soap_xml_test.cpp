// Reading Exchange answers: the strict reader, SOAP faults, response codes and the checks of operations.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"
#include "xml.hpp"

namespace quillpost::ews {
namespace soap_xml_test {

using contracts::ProviderError;

// Wraps `body` in a minimal SOAP 1.1 envelope for the tests below. Only the prefix `s` is bound
// here, so a body that uses `m:`, `t:` or `e:` has to declare it itself, or the reader refuses it
// as unbound.
std::string envelope_of(std::string_view body) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>") +
           std::string(body) + "</s:Body></s:Envelope>";
}

// Gives the English detail of a Protocol error. For an error of another kind it answers a marker
// with that kind's code name, so a failed comparison shows what came instead of dereferencing a
// null pointer.
std::string protocol_text(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    return protocol ? protocol->detail.english() : "(not Protocol: " + std::string(error.code_name()) + ")";
}

TEST(EwsXml, EnvelopeHeadIsTheFixedText) {
    // The size pins the fixed head to the byte: an edit that adds or drops a character fails here
    // even when the XML still parses.
    EXPECT_EQ(kEnvelopeHead.size(), 326U);
    auto parsed = parse_soap_response(ews_envelope("<m:GetFolder/>"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->name, "Envelope");
    // The parsed result is the Envelope element itself, so Header and Body are looked up as its
    // direct children.
    const auto* header = xml_find_child(*parsed, "Header");
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->children.size(), 1U);
    EXPECT_EQ(header->children[0].namespace_uri, kTypesNamespace);
    EXPECT_EQ(*header->children[0].attribute("Version"), "Exchange2013_SP1");
}

// Each body must fail with its own text, not merely fail, so a case cannot pass because the reader
// tripped over something else first.
TEST(EwsXml, RefusesWhatTheReaderMustNotAccept) {
    struct Case {
        std::string body;
        std::string_view text;
    };
    // Starts with one open tag, wraps it 64 times and closes it at the end, which makes 65
    // balanced levels. With Envelope and Body around them that is 67, past the depth limit for
    // certain, and the nesting is the only thing wrong with the body.
    std::string deep = "<a>";
    for (int i = 0; i < 64; ++i) deep = "<a>" + deep + "</a>";
    deep += "</a>";
    const std::string whole = envelope_of("<x>cut here</x>");
    // Ends the text at `<x>cut`, in the middle of character data with three elements still open.
    const std::string cut_inside_element = whole.substr(0, whole.find(" here"));
    // A few cases need a closer look. Dropping the last three bytes of the envelope cuts inside
    // its end tag; `&nbsp;` is an HTML entity, not one of the five XML predefines; the byte C3
    // opens a two-byte UTF-8 sequence that 28 cannot continue; and the HTML page is well-formed,
    // so it fails only for its root element.
    const Case cases[] = {
        {"", texts::kIncompleteXml},
        {"<a/><b/>", texts::kIncompleteXml},
        {cut_inside_element, texts::kIncompleteXml},
        {envelope_of("<x/>").substr(0, envelope_of("<x/>").size() - 3), texts::kIncompleteXml},
        {"<html><body>Sorry</body></html>", texts::kExpectedEnvelope},
        {"<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>", texts::kDtdForbidden},
        {envelope_of("<p>&nbsp;</p>"), texts::kInvalidEntity},
        {envelope_of("<q:p/>"), texts::kUnboundNamespace},
        {envelope_of("<p></q>"), texts::kMalformedXml},
        {envelope_of("<p>\xC3\x28</p>"), texts::kMalformedXml},
        {envelope_of("<p a=\"1\" a=\"2\"/>"), texts::kInvalidAttribute},
        {envelope_of("<p a=\"&bogus;\"/>"), texts::kInvalidAttributeValue},
        {envelope_of(deep), texts::kXmlLimits},
    };
    for (const auto& c : cases) {
        auto parsed = parse_soap_response(c.body);
        ASSERT_FALSE(parsed.has_value()) << c.body;
        EXPECT_EQ(protocol_text(parsed.error()), c.text) << c.body;
    }
}

TEST(EwsXml, ResolvesReferencesNamespacesAndLimits) {
    // One element exercises several rules: the default namespace applies to `p`, `&amp;` and
    // `&#x41;` resolve inside the attribute to `a&bA`, `&#233;` becomes the two UTF-8 bytes C3 A9,
    // and `&raw;` stays literal because it stands in CDATA. The CDATA text is joined to the text
    // before it.
    auto parsed = parse_soap_response(envelope_of(
        "<p xmlns=\"urn:d\" v=\"a&amp;b&#x41;\">x &lt;&#233;&gt;<![CDATA[&raw;]]><c/><c></c></p>"));
    ASSERT_TRUE(parsed.has_value());
    // A reference into the tree that `parsed` owns, valid only while `parsed` lives.
    const auto& p = xml_find_child(*parsed, "Body")->children.front();
    EXPECT_EQ(p.namespace_uri, "urn:d");
    EXPECT_EQ(p.text, "x <\xC3\xA9>&raw;");
    EXPECT_EQ(*p.attribute("v"), "a&bA");
    ASSERT_EQ(p.children.size(), 2U);
    EXPECT_EQ(p.children[0], p.children[1]);  // both tag forms read alike

    // 64 levels pass: the envelope, the body and 61 more, under the reader's own root.
    std::string nested;
    for (int i = 0; i < 61; ++i) nested += "<a>";
    for (int i = 0; i < 61; ++i) nested += "</a>";
    EXPECT_TRUE(parse_soap_response(envelope_of(nested)).has_value());
    // One more level than the 64 that just passed, so the two checks together fix the exact
    // boundary.
    EXPECT_FALSE(parse_soap_response(envelope_of("<a>" + nested + "</a>")).has_value());

    std::string many;
    // Envelope and Body count towards the element limit, hence the 2 taken off: this body fills
    // the limit exactly, and a single further `<a/>` goes over it.
    for (std::size_t i = 0; i < kMaxXmlElements - 2; ++i) many += "<a/>";
    EXPECT_TRUE(parse_soap_response(envelope_of(many)).has_value());
    EXPECT_FALSE(parse_soap_response(envelope_of(many + "<a/>")).has_value());
}

TEST(EwsXml, ManyAttributesOnOneElementAreReadAndARepeatIsRefused) {
    // 100,000 attributes, half of them namespace declarations each used by one attribute of its own prefix.
    std::string tag = "<a";
    for (int i = 0; i < 50'000; ++i) {
        auto n = std::to_string(i);
        // Each turn adds two attributes; for 7 they are `xmlns:p7="urn:7"` and `p7:v="7"`. Every
        // prefix is declared on the very element that uses it.
        tag += " xmlns:p" + n + "=\"urn:" + n + "\" p" + n + ":v=\"" + n + "\"";
    }
    auto read = parse_soap_response(envelope_of(tag + "/>"));
    ASSERT_TRUE(read.has_value()) << protocol_text(read.error());
    const auto& element = read->children.at(0).children.at(0);
    // Namespace declarations are kept among the attributes, in source order and under their
    // prefixed names, so 50,000 turns give 100,000 entries and the last is `p49999:v`.
    ASSERT_EQ(element.attributes.size(), 100'000U);
    EXPECT_EQ(element.attributes.back().name, "p49999:v");
    EXPECT_EQ(element.attributes.back().value, "49999");

    // One repeat is a plain attribute with a new value, the other a declaration with the value it
    // already had. Both are refused, so neither the value nor the distance from the first
    // occurrence matters.
    for (const auto& repeat : {std::string(" p7:v=\"x\""), std::string(" xmlns:p0=\"urn:0\"")}) {
        auto refused = parse_soap_response(envelope_of(tag + repeat + "/>"));
        ASSERT_FALSE(refused.has_value()) << repeat;
        EXPECT_EQ(protocol_text(refused.error()), "Invalid EWS attribute") << repeat;
    }
}

// Runs `work` in a child process and answers its peak resident set in MiB, or -1 when it did not end with 0.
long peak_mib_of(const std::function<bool()>& work) {
    // The peak resident set of a process never goes down, so measuring in the test process itself
    // would count whatever earlier tests used. A child has its own figure.
    pid_t child = ::fork();
    // `_exit` leaves without running exit handlers or flushing stdio buffers copied from the
    // parent, which would otherwise print buffered test output twice.
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // A child killed by a signal, for instance for using too much memory, did not exit normally
    // and is reported as -1 as well.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // Linux gives `ru_maxrss` in KiB.
    return usage.ru_maxrss / 1024;
}

TEST(EwsXml, AnAnswerPastTheLimitsIsRefusedWithinBoundedMemory) {
    // Well-formed answers as large as the transport admits, each far past the element or attribute limit: a unit
    // repeated inside the body, with the closing text each unit needs.
    constexpr std::size_t kCap = 134'217'728;
    // `open` and `close` are written once around the repeated part; `unit` and `close_each` are
    // both written `count` times.
    struct Shape {
        std::string_view label, open, unit, close_each, close;
    };
    // The attribute shape repeats a single name, yet the limits text is expected of it too, so the
    // limit has to be noticed before the repeat is.
    const std::vector<Shape> shapes = {{"empty elements", "", "<a/>", "", ""},
                                       {"nested elements", "", "<a>", "</a>", ""},
                                       {"attributes on one element", "<b", " a=\"\"", "", "/>"}};
    for (const auto& shape : shapes) {
        auto peak = peak_mib_of([&shape] {
            const std::string envelope = envelope_of("");
            const auto body_end = envelope.find("</s:Body>");
            // The room is what remains of the 128 MiB after the fixed parts. Each repeat costs its
            // unit and its closing text: 4 bytes for `<a/>`, about 33 million elements, and 3 + 4
            // for the nested pair, about 19 million levels.
            const std::size_t room = kCap - envelope.size() - shape.open.size() - shape.close.size();
            const std::size_t count = room / (shape.unit.size() + shape.close_each.size());
            std::string body;
            // Reserved up front because a growing string holds its old and new buffers at once,
            // which would raise the measured peak.
            body.reserve(kCap);
            body.append(envelope, 0, body_end).append(shape.open);
            for (std::size_t i = 0; i < count; ++i) body.append(shape.unit);
            for (std::size_t i = 0; i < count && !shape.close_each.empty(); ++i) body.append(shape.close_each);
            body.append(shape.close).append(envelope, body_end);
            // Moved rather than copied, since a second body of 128 MiB would use up the whole
            // allowance.
            auto read = parse_soap_response(std::move(body));
            // Any other outcome, an accepted body or a different error text, makes the child exit
            // with 1 and the peak come out as -1.
            return !read && protocol_text(read.error()) == "EWS XML exceeds limits";
        });
        ASSERT_GT(peak, 0) << shape.label << ": not refused for its limits";
        // The body alone takes 128 of these 256 MiB, so the reader has roughly as much again for
        // all it builds before it refuses.
        EXPECT_LE(peak, 256) << shape.label;
    }
}

TEST(EwsXml, EscapesTheFiveCharactersOnly) {
    EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Control characters, line breaks and UTF-8 bytes pass through unchanged.
    EXPECT_EQ(xml_escape("\x01 line\nend \xC3\xA9"), "\x01 line\nend \xC3\xA9");
}

// Ends inside the open `faultcode`, with `a` bound to the types namespace: each user adds the code
// and closes both elements.
constexpr std::string_view kFaultHead =
    "<s:Fault><faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/2006/types\">";

TEST(EwsXml, FaultsBecomeTheirResponseCodesError) {
    // The 5000 milliseconds in the fault's MessageXml become a retry delay of 5 seconds, marked as
    // the server's own. The reader knows no host, so that field stays empty.
    auto busy = parse_soap_response(envelope_of(
        std::string(kFaultHead) +
        "a:ErrorServerBusy</faultcode><faultstring>busy</faultstring><detail>"
        "<e:ResponseCode xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">ErrorServerBusy"
        "</e:ResponseCode><e:MessageXml xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">"
        "<t:Value xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" Name=\"BackOffMilliseconds\">"
        "5000</t:Value></e:MessageXml></detail></s:Fault>"));
    ASSERT_FALSE(busy.has_value());
    const auto* throttled = busy.error().get_if<ProviderError::Throttled>();
    ASSERT_NE(throttled, nullptr);
    EXPECT_EQ(throttled->retry_after, std::chrono::seconds(5));
    EXPECT_TRUE(throttled->retry_after_from_server);
    EXPECT_FALSE(throttled->host.has_value());

    // Without a detail element the code is taken from `faultcode`, its prefix dropped.
    auto unknown = parse_soap_response(
        envelope_of(std::string(kFaultHead) + "a:ErrorSchemaValidation</faultcode></s:Fault>"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(protocol_text(unknown.error()), "EWS rejected the operation: ErrorSchemaValidation");

    // `s:Client` is a code of SOAP, not of Exchange, so it is not passed on as a response code.
    auto client = parse_soap_response(envelope_of("<s:Fault><faultcode>s:Client</faultcode></s:Fault>"));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(protocol_text(client.error()), texts::kFaultWithoutCode);
}

// Builds one response message with the given code, and `extra` as siblings after it. The element
// is returned by value, because the tree it is read from ends with this function.
EwsElement message_with(std::string_view code, std::string_view extra = {}) {
    auto parsed = parse_soap_response(envelope_of(
        "<m:X xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\">"
        "<m:ResponseCode>" +
        std::string(code) + "</m:ResponseCode>" + std::string(extra) + "</m:X>"));
    EXPECT_TRUE(parsed.has_value());
    return xml_find_child(*parsed, "Body")->children.front();
}

TEST(EwsResponseCode, MapsEachCodeToItsKind) {
    using Kind = contracts::ProviderErrorKind;
    struct Case {
        std::string_view code;
        Kind kind;
    };
    // Kinds decide how a caller reacts, so codes are grouped by that: busy or transient ones are
    // Throttled, a stale change key or sync state is a Conflict, and a code with no group of its
    // own falls to Protocol.
    const Case cases[] = {
        {"ErrorServerBusy", Kind::Throttled},
        {"ErrorExceededConnectionCount", Kind::Throttled},
        {"ErrorInternalServerTransientError", Kind::Throttled},
        {"ErrorItemNotFound", Kind::NotFound},
        {"ErrorFolderNotFound", Kind::NotFound},
        {"ErrorAccessDenied", Kind::Auth},
        {"ErrorNonExistentMailbox", Kind::Auth},
        {"ErrorInvalidChangeKey", Kind::Conflict},
        {"ErrorIrresolvableConflict", Kind::Conflict},
        {"ErrorInvalidSyncStateData", Kind::Conflict},
        {"ErrorChangeKeyRequiredForWriteOperations", Kind::Conflict},
        {"ErrorInvalidPropertyRequest", Kind::Protocol},
    };
    for (const auto& c : cases) {
        auto result = ews_response_code(message_with(c.code));
        ASSERT_FALSE(result.has_value()) << c.code;
        EXPECT_EQ(result.error().kind(), c.kind) << c.code;
    }
    EXPECT_TRUE(ews_response_code(message_with("NoError")).has_value());
    EXPECT_EQ(protocol_text(ews_response_code(message_with("ErrorInvalidPropertyRequest")).error()),
              "EWS rejected the operation: ErrorInvalidPropertyRequest");
    // A code is quoted in the error only when it is shaped like one. An empty code reads as
    // missing; one with a space, or of 97 letters, reads as invalid and its text is left out.
    EXPECT_EQ(protocol_text(ews_response_code(message_with("")).error()),
              "EWS rejected the operation: missing response code");
    EXPECT_EQ(protocol_text(ews_response_code(message_with("Error Bad")).error()),
              "EWS rejected the operation: invalid response code");
    EXPECT_EQ(protocol_text(ews_response_code(message_with(std::string(97, 'E'))).error()),
              "EWS rejected the operation: invalid response code");
}

TEST(EwsResponseCode, BackOffIsReadRaisedAndDefaulted) {
    auto back_off = [](std::string_view value) {
        auto result = ews_response_code(message_with(
            "ErrorServerBusy", "<m:MessageXml><t:Value xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/"
                               "types\" Name=\"BackOffMilliseconds\">" +
                                   std::string(value) + "</t:Value></m:MessageXml>"));
        // Copied out, since `result` ends with the lambda. The fixed code ErrorServerBusy makes
        // the error Throttled, so the pointer is not null.
        return *result.error().get_if<ProviderError::Throttled>();
    };
    // A delay of 20 ms is raised to 100 ms, and a leading plus sign is accepted. A value that is
    // no number, or too large to hold, gives the default of 30 seconds.
    EXPECT_EQ(back_off("20").retry_after, std::chrono::milliseconds(100));
    EXPECT_EQ(back_off("+2500").retry_after, std::chrono::milliseconds(2500));
    EXPECT_FALSE(back_off("soon").retry_after_from_server);
    EXPECT_EQ(back_off("soon").retry_after, std::chrono::seconds(30));
    EXPECT_EQ(back_off("99999999999999999999999").retry_after, std::chrono::seconds(30));
}

TEST(EwsCheckResponse, RequiresExactlyOneMessage) {
    const std::string ns = "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"";
    auto one = ews_check_response(
        envelope_of("<m:GetFolderResponse " + ns +
                    "><m:ResponseMessages><m:GetFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>"
                    "NoError</m:ResponseCode></m:GetFolderResponseMessage></m:ResponseMessages></m:GetFolderResponse>"),
        "GetFolder");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->name, "GetFolderResponseMessage");

    // A well-formed envelope without the expected message is an error that names the operation,
    // not an empty success.
    auto none = ews_check_response(envelope_of("<m:Other " + ns + "/>"), "GetFolder");
    EXPECT_EQ(protocol_text(none.error()), "Expected one EWS GetFolder response");

    // Several matches for a name are an answer the caller can use, so this code passes although it
    // is not NoError. The message also stands directly in the Body here, without the
    // ResponseMessages wrapper of the first case.
    auto several = ews_check_response(
        envelope_of("<m:ResolveNamesResponseMessage " + ns +
                    " ResponseClass=\"Warning\"><m:ResponseCode>ErrorNameResolutionMultipleResults</m:ResponseCode>"
                    "</m:ResolveNamesResponseMessage>"),
        "ResolveNames");
    EXPECT_TRUE(several.has_value());
}

TEST(EwsCheckWriteResponse, CountsTheNamedMessageAndReadsItsCode) {
    // The prefix is bound to an arbitrary namespace, so these checks hold only while messages are
    // matched by local name.
    auto check = [](std::string_view messages) {
        return ews_check_write_response(envelope_of("<m:R xmlns:m=\"urn:any\">" + std::string(messages) + "</m:R>"),
                                        "DeleteItemResponseMessage");
    };
    const std::string ok =
        "<m:DeleteItemResponseMessage><m:ResponseCode>NoError</m:ResponseCode></m:DeleteItemResponseMessage>";
    EXPECT_TRUE(check(ok).has_value());
    EXPECT_EQ(check("<m:DeleteItemResponseMessage><m:ResponseCode>ErrorItemNotFound</m:ResponseCode>"
                    "</m:DeleteItemResponseMessage>")
                  .error()
                  .kind(),
              contracts::ProviderErrorKind::NotFound);
    // A message without a code is reported in the same way as a missing answer.
    EXPECT_EQ(protocol_text(check("<m:DeleteItemResponseMessage/>").error()),
              "EWS DeleteItemResponseMessage failed: missing response");
    // Two messages are refused even though each says NoError; the error joins their codes, hence
    // `NoErrorNoError`.
    EXPECT_EQ(protocol_text(check(ok + ok).error()), "EWS DeleteItemResponseMessage failed: NoErrorNoError");
    // Text that cannot be parsed gives one general message here, whatever the reader found wrong
    // with it.
    EXPECT_EQ(protocol_text(ews_check_write_response(std::string("<a>"), "X").error()), texts::kInvalidXmlResponse);
}

}  // namespace soap_xml_test
}  // namespace quillpost::ews
