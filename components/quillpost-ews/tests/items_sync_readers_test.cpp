// Readers of item answers and of SyncFolderItems pages, the checkpoint text, and the folding of pages.
#include <gtest/gtest.h>

#include <string>

#include "item_readers.hpp"
#include "requests.hpp"
#include "sync_changes.hpp"
#include "texts.hpp"
#include "xml.hpp"

namespace quillpost::ews {
namespace items_sync_readers_test {

using contracts::ProviderError;

// The head leaves ResponseMessages open and declares the m and t prefixes on the response element,
// so a fragment may use both without declaring them. A fragment has to close whatever it opens,
// because the tail closes ResponseMessages, Response, Body and Envelope in turn.
constexpr std::string_view kAnswerHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<m:Response xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
    "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>";
constexpr std::string_view kAnswerTail = "</m:ResponseMessages></m:Response></s:Body></s:Envelope>";

// The three parts are joined as plain text without escaping: markup in the argument stays markup,
// and a test that wants a literal ampersand in a value has to write the entity itself.
std::string answer(std::string_view messages) {
    return std::string(kAnswerHead) + std::string(messages) + std::string(kAnswerTail);
}

// For an error of another kind the result is a text with that kind's code name, so a comparison
// with an expected detail fails and prints what came instead of following a null pointer.
std::string protocol_text(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    return protocol ? protocol->detail.english() : "(not Protocol: " + std::string(error.code_name()) + ")";
}

// Takes the first child of the first ResponseMessages element, which is the response message
// itself. EXPECT does not stop the function, and front() needs a non-empty list, so the body has
// to be well formed and hold at least one message. gtest's ASSERT macros would not compile here,
// since the function returns a value. The result is a copy, not a reference into the local
// envelope.
EwsElement first_message(const std::string& body) {
    auto envelope = parse_soap_response(body);
    EXPECT_TRUE(envelope.has_value());
    auto messages = xml_find_descendants(*envelope, "ResponseMessages");
    return messages.front()->children.front();
}

// The answers name no account, so a reader can take the account of the reference it returns from
// this argument alone.
const contracts::LocalId kAccount{7};

// A single-item answer has to hold exactly one item with a usable id. The count of items and the
// id are judged separately, and each failure has its own text.
TEST(EwsItemReaders, SingleResponseItemTakesTheOneItemsReference) {
    auto ref = single_response_item(
        kAccount, first_message(answer("<m:M><m:ResponseCode>NoError</m:ResponseCode><m:Items><t:Message>"
                                       "<t:ItemId Id=\"AA=\" ChangeKey=\"\"/></t:Message></m:Items></m:M>")));
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->remote_id, "AA=");
    EXPECT_EQ(ref->account_id, kAccount);
    // The ChangeKey is present but empty. It has to read as no revision at all, because an empty
    // string kept as a revision would look like a key the server had given.
    EXPECT_FALSE(ref->remote_rev.has_value());

    // Two items fail the count with kExpectedOneItem. One item with an empty Id passes the count
    // and then fails on its reference with kExpectedOneReference. Both messages lack a
    // ResponseCode, and the problem reported is still that of the items.
    auto two = single_response_item(
        kAccount, first_message(answer("<m:M><m:Items><t:Message><t:ItemId Id=\"a\"/></t:Message><t:Message>"
                                       "<t:ItemId Id=\"b\"/></t:Message></m:Items></m:M>")));
    EXPECT_EQ(protocol_text(two.error()), texts::kExpectedOneItem);
    auto empty = single_response_item(
        kAccount, first_message(answer("<m:M><m:Items><t:Message><t:ItemId Id=\"\"/></t:Message></m:Items></m:M>")));
    EXPECT_EQ(protocol_text(empty.error()), texts::kExpectedOneReference);
}

// The result has two layers: the outer one carries an error, and the inner one is empty when the
// item does not exist. A caller going through a batch can thus pass over a vanished item without
// treating it as a failure.
TEST(EwsItemReaders, BatchEntriesAreItemsMissingOrErrors) {
    const auto item = first_message(answer(
        "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
        "<t:Message><t:ItemId Id=\"a\" ChangeKey=\"k\"/></t:Message></m:Items></m:GetItemResponseMessage>"));
    // The second argument is the id that was asked for. The same answer, holding item a, is
    // accepted for a and refused for b, so an answer out of step with its request is not credited
    // to another message.
    auto found = ews_batch_response_item(item, "a");
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->name, "Message");
    EXPECT_EQ(protocol_text(ews_batch_response_item(item, "b").error()), texts::kUnexpectedItem);

    // ErrorItemNotFound is an outcome and not a failure here, although ResponseClass says Error:
    // the outer result succeeds and the inner one is empty.
    auto missing = ews_batch_response_item(
        first_message(answer("<m:GetItemResponseMessage ResponseClass=\"Error\"><m:ResponseCode>ErrorItemNotFound"
                             "</m:ResponseCode><m:Items/></m:GetItemResponseMessage>")),
        "a");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    // A refusal of access does fail the entry, and its kind is Auth, so the caller can tell it
    // from an item that has gone.
    auto refused = ews_batch_response_item(
        first_message(answer("<m:GetItemResponseMessage ResponseClass=\"Error\"><m:ResponseCode>ErrorAccessDenied"
                             "</m:ResponseCode></m:GetItemResponseMessage>")),
        "a");
    EXPECT_EQ(refused.error().kind(), contracts::ProviderErrorKind::Auth);
}

// This reader takes the whole answer as text, together with the name of the response message to
// look for, because EWS answers a move and a copy under different element names.
TEST(EwsItemReaders, MoveCopyAnswerReadsItemIdInEitherTagForm) {
    const std::string head =
        "<m:MoveItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
        "<t:Message>";
    const std::string tail = "</t:Message></m:Items></m:MoveItemResponseMessage>";
    // An empty-element tag and a start tag followed at once by its end tag mean the same in XML.
    // Both spellings have to give the same id and change key; a reader that knew one spelling
    // would fail on the other.
    auto empty_tag = ews_read_move_copy_response(answer(head + "<t:ItemId Id=\"N1\" ChangeKey=\"C1\"/>" + tail),
                                                 "MoveItemResponseMessage");
    auto start_end = ews_read_move_copy_response(
        answer(head + "<t:ItemId Id=\"N1\" ChangeKey=\"C1\"></t:ItemId>" + tail), "MoveItemResponseMessage");
    ASSERT_TRUE(empty_tag.has_value());
    ASSERT_TRUE(start_end.has_value());
    EXPECT_EQ(*empty_tag, *start_end);
    EXPECT_EQ(empty_tag->id, "N1");
    EXPECT_EQ(empty_tag->change_key, "C1");

    struct Case {
        std::string items;
        std::string_view text;
    };
    // The head ends inside an open Message and the tail closes it. The third case closes that
    // Message and opens another, so the finished answer is well formed and holds two items, a and
    // b. The first case has no ItemId element, the second has one with an empty Id, and the texts
    // keep the three apart.
    const Case cases[] = {
        {"", texts::kNoItemId},
        {"<t:ItemId Id=\"\"/>", texts::kReturnedEmptyItemId},
        {"<t:ItemId Id=\"a\"/></t:Message><t:Message><t:ItemId Id=\"b\"/>", texts::kMultipleItemIds},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protocol_text(ews_read_move_copy_response(answer(head + c.items + tail), "MoveItemResponseMessage")
                                    .error()),
                  c.text)
            << c.items;
    // For a move, a source that no longer exists is an error of kind NotFound, whereas
    // ews_batch_response_item above turns the same code into an empty success.
    auto gone = ews_read_move_copy_response(
        answer("<m:MoveItemResponseMessage ResponseClass=\"Error\"><m:ResponseCode>ErrorItemNotFound</m:ResponseCode>"
               "</m:MoveItemResponseMessage>"),
        "MoveItemResponseMessage");
    EXPECT_EQ(gone.error().kind(), contracts::ProviderErrorKind::NotFound);
}

// The message has 25 bytes: eight full groups of three and one byte more. That last byte, the f of
// report.pdf, sits in an incomplete group, so a decoder that drops such groups would return
// report.pd and look almost right.
TEST(EwsItemReaders, MimeContentKeepsEveryByteOfLaxBase64) {
    // The fragment has no Items element, so the first child of the response message is already the
    // Message that ews_item_mime_content expects.
    auto item = [](std::string_view mime) {
        return first_message(answer("<m:M><t:Message><t:MimeContent CharacterSet=\"UTF-8\">" + std::string(mime) +
                                    "</t:MimeContent></t:Message></m:M>"))
            .children.front();
    };
    // "Subject: hi\r\n\r\nreport.pdf" as servers and relays write it: its last group short by two characters.
    const std::string message = "Subject: hi\r\n\r\nreport.pdf";
    // In the fourth spelling the final Zh stands for the bits 011001 100001. The first eight of
    // them give the letter f, and the remaining 0001 belongs to no byte, so it is ignored instead
    // of making the text invalid.
    for (const auto* encoded : {
             "U3ViamVjdDogaGkNCg0KcmVwb3J0LnBkZg==",          // padded
             "U3ViamVjdDogaGkNCg0KcmVwb3J0LnBkZg",            // padding lost
             "U3ViamVj\r\ndDogaGkN\r\nCg0KcmVw\r\nb3J0LnBkZg==",  // broken into lines
             "U3ViamVjdDogaGkNCg0KcmVwb3J0LnBkZh==",          // stray bits after the last byte
             " U3ViamVjdDogaGkNCg0KcmVwb3J0LnBkZg= \t",        // padding half lost, white space around
         })
        EXPECT_EQ(*ews_item_mime_content(item(encoded)), message) << encoded;
    // A character outside the base64 alphabet is skipped just as the line break is, and the
    // characters on both sides of it join into their groups again.
    EXPECT_EQ(*ews_item_mime_content(item("U3ViamVj*\ndDogaGk=")), "Subject: hi");
    // Leniency ends where no byte can be had: a foreign character alone, padding alone, or a
    // single character, whose six bits do not fill a byte. These are errors and not empty
    // messages, and an empty element has a different text again.
    for (const auto* none : {"*", "====", "A"})
        EXPECT_EQ(protocol_text(ews_item_mime_content(item(none)).error()), texts::kInvalidMime) << none;
    EXPECT_EQ(protocol_text(ews_item_mime_content(item("")).error()), texts::kNoMimeContent);
}

// The defaults describe a successful last page. The arguments go into the text unchanged, which
// lets a test pass malformed values. ResponseClass stays Success whatever the code says.
std::string sync_answer(std::string_view changes, std::string_view state = "S1", std::string_view last = "true",
                        std::string_view code = "NoError") {
    return answer("<m:SyncFolderItemsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>" + std::string(code) +
                  "</m:ResponseCode><m:SyncState>" + std::string(state) + "</m:SyncState><m:IncludesLastItemInRange>" +
                  std::string(last) + "</m:IncludesLastItemInRange><m:Changes>" + std::string(changes) +
                  "</m:Changes></m:SyncFolderItemsResponseMessage>");
}

// Pages are read without merging: item a is reported twice, with k1 and later with k3, and both
// entries stay in their places. Folding repeated ids is the work of SyncFold.
TEST(EwsSyncPage, ReadsChangesInOrderWithTheirKinds) {
    auto page = ews_parse_sync_changes(sync_answer(
        "<t:Create><t:Message><t:ItemId Id=\"a\" ChangeKey=\"k1\"/></t:Message></t:Create>"
        "<t:Update><t:Message><t:ItemId Id=\"b\" ChangeKey=\"k2\"></t:ItemId></t:Message></t:Update>"
        "<t:ReadFlagChange><t:ItemId Id=\"a\" ChangeKey=\"k3\"/><t:IsRead>true</t:IsRead></t:ReadFlagChange>"
        "<t:Delete><t:ItemId Id=\"c\" ChangeKey=\"k4\"/></t:Delete>",
        "a&amp;b", "false"));
    ASSERT_TRUE(page.has_value()) << protocol_text(page.error());
    using K = ItemChange::Kind;
    // Create, Update and ReadFlagChange all become Upsert. The deletion carries no revision,
    // although the server sent k4 with it.
    const std::vector<ItemChange> expected{{K::Upsert, "a", "k1"}, {K::Upsert, "b", "k2"}, {K::Upsert, "a", "k3"},
                                           {K::Delete, "c", std::nullopt}};
    EXPECT_EQ(page->changes, expected);
    // The state is unescaped on reading, since the request writer escapes it again. Kept in its
    // escaped form, it would be escaped twice and no longer be the server's value.
    EXPECT_EQ(page->sync_state, "a&b");
    EXPECT_FALSE(page->includes_last_item_in_range);
}

// A faulty page is refused as a whole. Were a change skipped instead, the page's sync state would
// already lie past it, and the server would not report it again.
TEST(EwsSyncPage, RefusesIncompleteOrFailedPages) {
    struct Case {
        std::string body;
        std::string text;
    };
    // For the last-page mark, true and false are accepted, while True and 1 count as incomplete.
    // An empty state is refused because the next round could not go on from it. In the failing row
    // ResponseClass still says Success, so the response code decides, and an empty code reads as a
    // missing response.
    const Case cases[] = {
        {sync_answer("<t:Create><t:Message/></t:Create>"), std::string(texts::kChangeWithoutId)},
        {sync_answer("<t:Delete><t:ItemId Id=\"\"/></t:Delete>"), std::string(texts::kChangeWithoutId)},
        {sync_answer("", "S", "True"), std::string(texts::kIncompleteSync)},
        {sync_answer("", "S", "1"), std::string(texts::kIncompleteSync)},
        {sync_answer("", "", "true"), std::string(texts::kIncompleteSync)},
        {sync_answer("", "S", "true", "ErrorInvalidSyncStateData"),
         "EWS SyncFolderItems failed: ErrorInvalidSyncStateData"},
        {sync_answer("", "S", "true", ""), "EWS SyncFolderItems failed: missing response"},
        {"<broken", std::string(texts::kInvalidSyncXml)},
    };
    for (const auto& c : cases) {
        auto page = ews_parse_sync_changes(c.body);
        ASSERT_FALSE(page.has_value()) << c.body;
        EXPECT_EQ(protocol_text(page.error()), c.text) << c.body;
    }
}

// Laid out as the published examples are: indented, CR LF line ends, a default namespace on the version header.
TEST(EwsSyncPage, ReadsAnIndentedAnswerAsPublished) {
    // Here white space stands between the elements, which the other answers lack: a reader that
    // took the first child node without passing over text would meet a line break instead of an
    // element. The local string hides the helper answer(), as this text brings its own envelope.
    const std::string answer =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
        "  <s:Header>\r\n"
        "    <h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"0\" MajorBuildNumber=\"873\" "
        "MinorBuildNumber=\"9\" Version=\"V2_9\" xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
        "xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" />\r\n"
        "  </s:Header>\r\n"
        "  <s:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n"
        "    <m:SyncFolderItemsResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\r\n"
        "      <m:ResponseMessages>\r\n"
        "        <m:SyncFolderItemsResponseMessage ResponseClass=\"Success\">\r\n"
        "          <m:ResponseCode>NoError</m:ResponseCode>\r\n"
        "          <m:SyncState>H4sIAAAAAAAEAO29B2AcSZ==</m:SyncState>\r\n"
        "          <m:IncludesLastItemInRange>true</m:IncludesLastItemInRange>\r\n"
        "          <m:Changes>\r\n"
        "            <t:Create>\r\n"
        "              <t:Message>\r\n"
        "                <t:ItemId Id=\"AAMkADkA=\" ChangeKey=\"CQAAABYA\" />\r\n"
        "                <t:Subject>Meeting</t:Subject>\r\n"
        "              </t:Message>\r\n"
        "            </t:Create>\r\n"
        "            <t:Delete>\r\n"
        "              <t:ItemId Id=\"AAMkADkB=\" ChangeKey=\"CQAAABYB\" />\r\n"
        "            </t:Delete>\r\n"
        "          </m:Changes>\r\n"
        "        </m:SyncFolderItemsResponseMessage>\r\n"
        "      </m:ResponseMessages>\r\n"
        "    </m:SyncFolderItemsResponse>\r\n"
        "  </s:Body>\r\n"
        "</s:Envelope>\r\n";
    auto page = ews_parse_sync_changes(answer);
    ASSERT_TRUE(page.has_value()) << protocol_text(page.error());
    using K = ItemChange::Kind;
    EXPECT_EQ(page->changes, (std::vector<ItemChange>{{K::Upsert, "AAMkADkA=", "CQAAABYA"},
                                                      {K::Delete, "AAMkADkB=", std::nullopt}}));
    // The state is opaque: it has to come back character for character, with its trailing equals
    // signs, and is not decoded on the way.
    EXPECT_EQ(page->sync_state, "H4sIAAAAAAAEAO29B2AcSZ==");
    EXPECT_TRUE(page->includes_last_item_in_range);
}

// The request is compared as a whole, so the order of its elements is fixed as well; EWS checks
// requests against a schema that prescribes it. The folder id F&1 shows that attribute values are
// escaped.
TEST(EwsSyncRequest, WritesStateOnlyWhenThereIsOne) {
    const auto without = ews_sync_folder_items_request("F&1", std::nullopt, kIdOnlyShape);
    EXPECT_EQ(without, std::string(kEnvelopeHead) +
                           "<m:SyncFolderItems><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
                           "<m:SyncFolderId><t:FolderId Id=\"F&amp;1\"/></m:SyncFolderId>"
                           "<m:MaxChangesReturned>512</m:MaxChangesReturned></m:SyncFolderItems>" +
                           std::string(kEnvelopeTail));
    // An empty state is treated like none. The result is the same first request, without an empty
    // SyncState element.
    EXPECT_EQ(ews_sync_folder_items_request("F&1", std::string(), kIdOnlyShape), without);
    EXPECT_NE(ews_sync_folder_items_request("F", std::string("s<1"), kIdOnlyShape)
                  .find("<m:SyncState>s&lt;1</m:SyncState><m:MaxChangesReturned>"),
              std::string::npos);
}

// Checkpoints are written as an object but are also read from a pair of folder and state. In an
// object the order of members does not matter, and unknown members are passed over.
TEST(EwsCheckpoint, ReadsObjectOrPairAndRefusesTheRest) {
    EXPECT_EQ(encode_checkpoint({"F\"1", "S"}), "{\"folder\":\"F\\\"1\",\"state\":\"S\"}");
    auto object = decode_checkpoint("{ \"state\": \"S\", \"extra\": 1, \"folder\": \"F\" }");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->folder, "F");
    EXPECT_EQ(object->state, "S");
    auto pair = decode_checkpoint("[\"F\",\"S\"]");
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->state, "S");
    // Among the refused texts is one that names state twice: S and T would resume at different
    // points, so neither is picked. Text after the closing brace is refused too, rather than
    // ignored.
    for (std::string_view bad : {"", "{}", "{\"folder\":\"F\"}", "{\"folder\":\"F\",\"state\":1}",
                                 "{\"folder\":\"F\",\"state\":\"S\",\"state\":\"T\"}", "[\"F\"]",
                                 "{\"folder\":\"F\",\"state\":\"S\"} x"})
        EXPECT_FALSE(decode_checkpoint(bad).has_value()) << bad;
}

// An id has one final outcome, and its place is that of its last report, not of its first: z opens
// the first page but ends up last.
TEST(EwsSyncFold, LastChangeWinsAndKeepsReportOrder) {
    using K = ItemChange::Kind;
    SyncFold fold;
    // Followed page by page: z, a and gone arrive; then gone and back are deleted and m joins;
    // then back is created and z reported again. That leaves a, m, back and z, with gone as the
    // one deletion, because a later upsert cancels the deletion of back.
    fold.add_changes({{K::Upsert, "z", "1"}, {K::Upsert, "a", "1"}, {K::Upsert, "gone", "1"}});
    fold.add_changes({{K::Delete, "gone", std::nullopt}, {K::Delete, "back", std::nullopt}, {K::Upsert, "m", "1"}});
    fold.add_changes({{K::Upsert, "back", "2"}, {K::Upsert, "z", "2"}});
    // The call on an rvalue consumes the fold, so finish comes last, after the final page. The
    // checkpoint given here is handed on in the result.
    auto result = std::move(fold).finish("cp");
    const std::vector<ChangedItem> changed{{"a", "1"}, {"m", "1"}, {"back", "2"}, {"z", "2"}};
    EXPECT_EQ(result.changed, changed);
    EXPECT_EQ(result.deleted, std::vector<std::string>{"gone"});
    EXPECT_EQ(result.checkpoint, "cp");
}

// Besides ids, the fold keeps the item elements that came with a page, so a caller can use a full
// one without asking the server for that item again.
TEST(EwsSyncFold, KeepsTheLastFullItemElement) {
    const std::string full =
        "<t:Message><t:ItemId Id=\"a\"/><t:DateTimeReceived>2024-05-01T08:00:00Z</t:DateTimeReceived>"
        "<t:Size>10</t:Size><t:IsRead>false</t:IsRead></t:Message>";
    SyncFold fold;
    fold.add_items(*parse_soap_response(sync_answer("<t:Create>" + full + "</t:Create>")));
    auto kept = std::move(fold).finish("cp");
    ASSERT_EQ(kept.items.count("a"), 1U);

    // The later ReadFlagChange carries an id and the read mark but no item. The element kept from
    // the Create still says unread, so it has to be dropped; with nothing kept, the item must be
    // fetched to learn its present state.
    SyncFold later;
    later.add_items(*parse_soap_response(sync_answer(
        "<t:Create>" + full + "</t:Create><t:ReadFlagChange><t:ItemId Id=\"a\"/><t:IsRead>true</t:IsRead>"
                              "</t:ReadFlagChange>")));
    EXPECT_TRUE(std::move(later).finish("cp").items.empty());
}

}  // namespace items_sync_readers_test
}  // namespace quillpost::ews
