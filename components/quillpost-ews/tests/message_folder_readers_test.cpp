// Readers of messages, the application's properties, and the folder requests with their answers.
#include <gtest/gtest.h>

#include <string>

#include "app_properties.hpp"
#include "connection.hpp"
#include "folder_requests.hpp"
#include "folders.hpp"
#include "message_readers.hpp"
#include "requests.hpp"
#include "texts.hpp"
#include "xml.hpp"

namespace quillpost::ews {
namespace message_folder_readers_test {

using contracts::ProviderError;

// Any other kind of error becomes text naming its code, so comparing the result with an expected
// detail also fails readably when the kind itself is wrong, and a null detail is not read.
std::string protocol_text(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    return protocol ? protocol->detail.english() : "(not Protocol: " + std::string(error.code_name()) + ")";
}

// The element of `xml` (in the types namespace, prefix t).
EwsElement element(std::string_view xml) {
    // The wrapper binds the prefix t, so a fragment can use t: names without declaring them. The
    // fragment must hold at least one element, because the first child of Body is what comes back.
    auto parsed = parse_soap_response(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><s:Body>" +
        std::string(xml) + "</s:Body></s:Envelope>");
    EXPECT_TRUE(parsed.has_value()) << xml;
    // The child is copied out, as the parsed tree ends with this function.
    return xml_find_child(*parsed, "Body")->children.front();
}

const contracts::LocalId kAccount{3};

TEST(EwsMessageReaders, ReadsTheSummaryOfAMessage) {
    // Several values here are written so that a plain copy of the text would be wrong: a time with
    // an offset, a size with a plus sign, an escaped subject, a message id in angle brackets, an
    // empty category, a preview that is too long and a recipient without an address.
    const auto item = element(
        "<t:Message><t:ItemId Id=\"M1\" ChangeKey=\"K1\"/><t:Subject>Lunch &amp; more</t:Subject>"
        "<t:DateTimeReceived>2024-05-01T10:00:00+02:00</t:DateTimeReceived>"
        "<t:DateTimeSent>2024-05-01T07:59:00Z</t:DateTimeSent><t:Size>+42</t:Size><t:Importance>High</t:Importance>"
        "<t:Categories><t:String>Red</t:String><t:String></t:String></t:Categories><t:IsDraft>false</t:IsDraft>"
        "<t:ConversationId/><t:Flag><t:FlagStatus>Flagged</t:FlagStatus></t:Flag>"
        "<t:Preview>" +
        std::string(250, 'p') +
        "</t:Preview><t:HasAttachments>true</t:HasAttachments>"
        "<t:From><t:Mailbox><t:Name>Bob</t:Name><t:EmailAddress>bob@example.org</t:EmailAddress></t:Mailbox></t:From>"
        "<t:ToRecipients><t:Mailbox><t:EmailAddress>a@example.org</t:EmailAddress></t:Mailbox><t:Mailbox><t:Name>X"
        "</t:Name></t:Mailbox></t:ToRecipients><t:IsRead>true</t:IsRead>"
        "<t:InternetMessageId>&lt;abc@example.org&gt;</t:InternetMessageId>"
        "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"4225\" PropertyType=\"Integer\"/><t:Value>103"
        "</t:Value></t:ExtendedProperty></t:Message>");
    const contracts::RemoteRef folder{kAccount, "F", std::nullopt};
    auto summary = ews_read_message_summary(kAccount, folder, item);
    ASSERT_TRUE(summary.has_value()) << protocol_text(summary.error());
    // The id and change key come from ItemId, while the account comes from the first argument,
    // since the XML does not name one.
    EXPECT_EQ(summary->remote, (contracts::RemoteRef{kAccount, "M1", "K1"}));
    EXPECT_EQ(summary->folder, folder);
    EXPECT_EQ(summary->subject, "Lunch & more");
    // Times are brought to UTC: 10:00 at +02:00 is 08:00Z. The sent time below is already in UTC
    // and stays as it is.
    EXPECT_EQ(contracts::format_rfc3339(summary->received_at), "2024-05-01T08:00:00Z");
    EXPECT_EQ(contracts::format_rfc3339(*summary->sent_at), "2024-05-01T07:59:00Z");
    EXPECT_EQ(summary->size, 42U);
    EXPECT_EQ(summary->importance, contracts::Importance::High);
    // The empty category is kept as an empty keyword, so the list has as many entries as the
    // element has strings.
    EXPECT_EQ(summary->keywords, (std::vector<std::string>{"Red", ""}));
    // A ConversationId element without an Id attribute gives a thread id that is present but
    // empty. A message with no such element has no thread id at all, as the next test shows.
    EXPECT_EQ(summary->thread_id, "");
    EXPECT_EQ(summary->message_id, "abc@example.org");
    // The preview of 250 characters is cut to 200.
    EXPECT_EQ(summary->snippet, std::string(200, 'p'));
    EXPECT_TRUE(summary->has_attachments);
    EXPECT_EQ(summary->from, (std::vector<contracts::Address>{{"Bob", "bob@example.org"}}));
    // The second recipient has a name, X, but no address, and is left out. The first has an
    // address but no name and is kept, with the name unset.
    EXPECT_EQ(summary->to, (std::vector<contracts::Address>{{std::nullopt, "a@example.org"}}));
    contracts::Flags flags;
    // seen comes from IsRead, flagged from the FlagStatus, and answered from the extended property
    // 4225 with the value 103. Comparing whole Flags values also proves that the remaining flags
    // keep their defaults.
    flags.seen = flags.flagged = flags.answered = true;
    EXPECT_EQ(summary->flags, flags);
}

TEST(EwsMessageReaders, RefusesAMessageWithoutReceivedDateAndReadsOddValuesAsDefaults) {
    // The received date is the one value whose absence refuses the message; the item below lacks
    // or garbles several others and is still read.
    EXPECT_EQ(protocol_text(ews_read_item_state(element("<t:Message><t:ItemId Id=\"M\"/></t:Message>")).error()),
              texts::kNoReceivedDate);
    auto odd = ews_read_message_summary(
        kAccount, {kAccount, "F", std::nullopt},
        element("<t:Message><t:ItemId Id=\"M\"/><t:DateTimeReceived>2024-05-01T08:00:00Z</t:DateTimeReceived>"
                "<t:Size>12a</t:Size><t:Importance>high</t:Importance><t:DateTimeSent>2024-05-01T08:00:00"
                "</t:DateTimeSent><t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0X1081\"/><t:Value>104"
                "</t:Value></t:ExtendedProperty></t:Message>"));
    ASSERT_TRUE(odd.has_value());
    // "12a" is not read as 12: a size with trailing characters counts as no number and gives 0.
    EXPECT_EQ(odd->size, 0U);
    // The importance is matched by exact case, so "high" falls back to Normal where "High" in the
    // test above did not.
    EXPECT_EQ(odd->importance, contracts::Importance::Normal);
    // This time has no zone, so it names no definite moment and the sent date stays unset instead
    // of being taken as UTC.
    EXPECT_FALSE(odd->sent_at.has_value());
    // The value 104 would mean forwarded under the tag 0x1081, but with the tag spelled 0X1081 and
    // no PropertyType the property is passed over.
    EXPECT_FALSE(odd->flags.forwarded);
    EXPECT_FALSE(odd->thread_id.has_value());
}

// The last verb executed on a message (0x1081, or 4225 as some servers write the tag) as its answered and forwarded
// flags: the two replies are an answer, the forward a forward, any other value (none, a later verb, a word) neither.
TEST(EwsMessageReaders, ReadsTheLastVerbAsAnsweredOrForwarded) {
    struct Case {
        const char* tag;
        const char* value;
        bool answered;
        bool forwarded;
    };
    // Both spellings of the tag must give the same reading of 102 and 104. The last row puts the
    // answering value 102 under the neighbouring tag 0x1082, which proves that the tag is checked
    // and not the value alone.
    const Case cases[] = {
        {"0x1081", "102", true, false},  {"0x1081", "103", true, false}, {"0x1081", "104", false, true},
        {"4225", "102", true, false},    {"4225", "104", false, true},   {"0x1081", "0", false, false},
        {"0x1081", "105", false, false}, {"0x1081", "", false, false},   {"0x1081", "reply", false, false},
        {"0x1082", "102", false, false},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below, since the rows share the same assertions.
        SCOPED_TRACE(::testing::Message() << c.tag << " = \"" << c.value << "\"");
        auto state = ews_read_item_state(
            element("<t:Message><t:DateTimeReceived>2024-05-01T08:00:00Z</t:DateTimeReceived><t:ExtendedProperty>"
                    "<t:ExtendedFieldURI PropertyTag=\"" +
                    std::string(c.tag) + "\" PropertyType=\"Integer\"/><t:Value>" + c.value +
                    "</t:Value></t:ExtendedProperty></t:Message>"));
        ASSERT_TRUE(state.has_value()) << protocol_text(state.error());
        EXPECT_EQ(state->flags.answered, c.answered);
        EXPECT_EQ(state->flags.forwarded, c.forwarded);
    }
}

TEST(EwsAppProperties, WritesAndReadsTheApplicationsOwnProperties) {
    // The value is escaped for XML, so a<b&c arrives as a&lt;b&amp;c and cannot break the element
    // around it.
    EXPECT_EQ(ews_app_property_value_xml("Canonical", "a<b&c"),
              "<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"bfb67090-9b0f-4f80-884b-8c2631941e64\" "
              "PropertyName=\"Canonical\" PropertyType=\"String\"/><t:Value>a&lt;b&amp;c</t:Value>"
              "</t:ExtendedProperty>");
    const auto set = ews_set_extended_property_xml("Contact", "Uid", "u1");
    // The field URI once directly in SetItemField and once inside the property within t:Contact.
    EXPECT_NE(set.find("<t:ExtendedFieldURI"), set.rfind("<t:ExtendedFieldURI"));
    EXPECT_TRUE(set.starts_with("<t:SetItemField><t:ExtendedFieldURI "));
    EXPECT_NE(set.find("<t:Contact><t:ExtendedProperty>"), std::string::npos);
    const std::vector<std::string> names{"A&B"};
    EXPECT_EQ(ews_categories_xml(names), "<t:Categories><t:String>A&amp;B</t:String></t:Categories>");
    // An empty list still writes the Categories element, with nothing in it, instead of leaving it
    // out.
    EXPECT_EQ(ews_categories_xml({}), "<t:Categories></t:Categories>");

    // The properties are ordered to separate the matching rules: one with the name in the wrong
    // case, then two with the right name but the set id in different letter case, then one without
    // a Value.
    const auto item = element(
        "<t:Contact><t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"BFB67090-9B0F-4F80-884B-8C2631941E64\" "
        "PropertyName=\"uid\" PropertyType=\"String\"/><t:Value>wrong case</t:Value></t:ExtendedProperty>"
        "<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"BFB67090-9B0F-4F80-884B-8C2631941E64\" "
        "PropertyName=\"Uid\" PropertyType=\"String\"/><t:Value>first</t:Value></t:ExtendedProperty>"
        "<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"bfb67090-9b0f-4f80-884b-8c2631941e64\" "
        "PropertyName=\"Uid\" PropertyType=\"String\"/><t:Value>second</t:Value></t:ExtendedProperty>"
        "<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"bfb67090-9b0f-4f80-884b-8c2631941e64\" "
        "PropertyName=\"Canonical\" PropertyType=\"String\"/></t:ExtendedProperty></t:Contact>");
    // The name is matched by exact case, so "uid" is skipped, while the set id is matched whatever
    // its case. Of the two that remain, the first in document order wins.
    EXPECT_EQ(extended_property_value(item.children, "Uid"), "first");
    // A property without a Value element is present with an empty value, which a caller can tell
    // from the missing property on the next line.
    EXPECT_EQ(extended_property_value(item.children, "Canonical"), "");
    EXPECT_FALSE(extended_property_value(item.children, "Fingerprint").has_value());
}

TEST(EwsFolderRequests, RefusesEmptyNamesAndIdsBeforeSending) {
    // A name of blanks alone counts as empty. The error comes back in place of the request text,
    // so there is nothing to send.
    EXPECT_EQ(protocol_text(ews_create_folder_request(std::nullopt, "   ").error()), texts::kFolderNameEmpty);
    // An absent parent and an empty one differ: no parent means the message root, as the next
    // request shows, while an empty string is refused and not taken for the root.
    EXPECT_EQ(protocol_text(ews_create_folder_request(std::string(), "A").error()), texts::kParentIdEmpty);
    // The blanks around the name matter just for the check for emptiness; the name itself is sent
    // untrimmed, as " A ".
    EXPECT_NE(
        ews_create_folder_request(std::nullopt, " A ")
            ->find("<m:ParentFolderId><t:DistinguishedFolderId Id=\"msgfolderroot\"/></m:ParentFolderId><m:Folders>"
                   "<t:Folder><t:DisplayName> A </t:DisplayName>"),
        std::string::npos);
    EXPECT_EQ(protocol_text(ews_update_folder_request("F", "", "N").error()), texts::kRenameNeeds);
    EXPECT_EQ(protocol_text(ews_delete_folder_request("", true).error()), texts::kFolderIdEmpty);
    // With false the folder goes to Deleted Items, so this argument decides how the folder is
    // deleted.
    EXPECT_NE(ews_delete_folder_request("F", false)->find("DeleteType=\"MoveToDeletedItems\""), std::string::npos);
}

TEST(EwsFolderRequests, ReadsTheNewFolderIdInEitherTagForm) {
    // Builds a successful answer around the given folders, so the cases differ in nothing but the
    // content of the Folders element.
    auto answer = [](std::string_view folders) {
        return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:CreateFolderResponse "
               "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
               "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
               "<m:CreateFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
               "<m:Folders>" +
               std::string(folders) +
               "</m:Folders></m:CreateFolderResponseMessage></m:ResponseMessages></m:CreateFolderResponse></s:Body>"
               "</s:Envelope>";
    };
    auto empty_tag =
        ews_parse_create_folder_response(answer("<t:Folder><t:FolderId Id=\"N\" ChangeKey=\"C\"/></t:Folder>"));
    auto start_end = ews_parse_create_folder_response(
        answer("<t:Folder><t:FolderId Id=\"N\" ChangeKey=\"C\"></t:FolderId></t:Folder>"));
    ASSERT_TRUE(empty_tag.has_value());
    EXPECT_EQ(*empty_tag, *start_end);
    // The answer reports success but lists no folder. Without an id the new folder could not be
    // addressed later, so this counts as an error.
    EXPECT_EQ(protocol_text(ews_parse_create_folder_response(answer("")).error()), texts::kNoNewFolderId);
    // One request creates one folder, so two ids leave it unclear which is the new one; the answer
    // is refused and neither is picked.
    EXPECT_EQ(protocol_text(ews_parse_create_folder_response(
                                answer("<t:Folder><t:FolderId Id=\"a\"/></t:Folder><t:Folder><t:FolderId Id=\"b\"/>"
                                       "</t:Folder>"))
                                .error()),
              texts::kInvalidCreatedFolderId);
}

TEST(EwsFolderProtection, ProtectsDistinguishedSpecialAndUndeletableFolders) {
    // The folders map leads from a distinguished name to the folder's id on the server. INBOX is
    // therefore an id here, and it is the id that the checks below compare.
    EwsConnection connection{*ews_session_new("https://x.example/EWS/Exchange.asmx", "u", "p", {}), "a@x", "", {}};
    connection.folders.emplace("inbox", "INBOX");
    // The text stops inside the Delete element, so each case below finishes it with its own true
    // or false.
    const std::string plain = "<t:FolderClass>IPF.Note</t:FolderClass><t:EffectiveRights><t:Delete>";
    EXPECT_FALSE(ews_folder_is_protected(connection,
                                         element("<t:Folder>" + plain +
                                                 "true</t:Delete>"
                                                 "</t:EffectiveRights></t:Folder>"),
                                         "F"));
    // The same folder without the right to delete it is protected.
    EXPECT_TRUE(ews_folder_is_protected(connection,
                                        element("<t:Folder>" + plain +
                                                "false</t:Delete>"
                                                "</t:EffectiveRights></t:Folder>"),
                                        "F"));
    // The server would allow this deletion, but the id belongs to a distinguished folder, and that
    // is enough to protect it.
    EXPECT_TRUE(ews_folder_is_protected(connection,
                                        element("<t:Folder>" + plain +
                                                "true</t:Delete>"
                                                "</t:EffectiveRights></t:Folder>"),
                                        "INBOX"));
    // A folder of another kind is protected even with no class or rights given.
    EXPECT_TRUE(ews_folder_is_protected(connection, element("<t:CalendarFolder/>"), "F"));
    // With neither class nor rights given, a plain Folder is taken for an unprotected mail folder:
    // a missing Delete right does not count as a refusal.
    EXPECT_FALSE(ews_folder_is_protected(connection, element("<t:Folder/>"), "F"));
}

// A folder element as FindFolder lists it: its id, its parent's id when given, its class when given.
std::string folder_xml(std::string_view id, std::optional<std::string_view> parent, std::string_view name,
                       std::optional<std::string_view> folder_class = "IPF.Note", std::string_view kind = "Folder") {
    // The change key is made from the id, "k-" and then the id, so a test can work out the
    // expected value. The arguments go into the XML unescaped and must hold no markup characters.
    std::string xml = "<t:" + std::string(kind) + "><t:FolderId Id=\"" + std::string(id) + "\" ChangeKey=\"k-" +
                      std::string(id) + "\"/>";
    if (parent) xml += "<t:ParentFolderId Id=\"" + std::string(*parent) + "\"/>";
    if (folder_class) xml += "<t:FolderClass>" + std::string(*folder_class) + "</t:FolderClass>";
    return xml + "<t:DisplayName>" + std::string(name) + "</t:DisplayName></t:" + std::string(kind) + ">";
}

// The one distinguished folder is the inbox, with the id I, so a listed folder with that id is the
// one that gets a role.
EwsConnection folder_connection() {
    return EwsConnection{
        *ews_session_new("https://x.example/EWS/Exchange.asmx", "u", "p", {}), "a@x", "", {{"inbox", "I"}}};
}

// Each mail folder's path runs through every listed ancestor, of any class, whatever order the pages gave them in;
// an ancestor that was not listed (the message root, one outside the walk) ends the path there and is no parent.
TEST(EwsMailFolders, PathsRunThroughEveryListedAncestorInAnyOrder) {
    const std::vector<EwsElement> elements = {
        element(folder_xml("Q", "P", "2024")),  // before its parent
        element(folder_xml("I", "root", "Inbox")),
        element(folder_xml("P", "I", "Projects")),
        element(folder_xml("N", std::nullopt, "Loose", std::nullopt)),  // no parent given, no class: mail
        element(folder_xml("O", "elsewhere", "Orphan")),
        element(folder_xml("C", "I", "Calendar", "IPF.Appointment", "CalendarFolder")),
        element(folder_xml("X", "C", "Notes")),  // mail below a calendar
        element(folder_xml("S", "root", "Unread Mail", "IPF.Note", "SearchFolder")),
    };
    auto folders = ews_mail_folders(kAccount, folder_connection(), elements);
    ASSERT_TRUE(folders.has_value()) << protocol_text(folders.error());
    struct Expected {
        std::string id;
        std::string path;
        std::optional<std::string> parent;
    };
    // The results keep the order of the input, without the calendar C and the search folder S:
    // eight elements give six folders. X still names C as its parent and has Calendar in its path,
    // although C itself is not in the result.
    const std::vector<Expected> expected = {{"Q", "Inbox/Projects/2024", "P"}, {"I", "Inbox", std::nullopt},
                                            {"P", "Inbox/Projects", "I"},      {"N", "Loose", std::nullopt},
                                            {"O", "Orphan", std::nullopt},     {"X", "Inbox/Calendar/Notes", "C"}};
    // Fatal, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(folders->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& folder = (*folders)[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(folder.remote, (contracts::RemoteRef{kAccount, expected[i].id, "k-" + expected[i].id}));
        EXPECT_EQ(folder.full_path, expected[i].path);
        EXPECT_EQ(folder.parent ? std::optional(folder.parent->remote_id) : std::nullopt, expected[i].parent);
        EXPECT_EQ(folder.role, expected[i].id == "I" ? std::optional(contracts::FolderRole::Inbox) : std::nullopt);
    }
}

// A hierarchy whose parents run in a circle has no path to give: the listing is refused, whether the circle is the
// folder's own, two folders', or among ancestors of other classes above it. Folders beside the circle do not help.
TEST(EwsMailFolders, ACycleAmongTheParentsIsRefused) {
    // In the third case the mail folder M is not on the circle itself: its parent A and A's parent
    // B are calendars that point at each other. Following M's parents would still not end, so
    // ancestors of other classes must be checked too.
    const struct {
        const char* what;
        std::vector<std::string> folders;
    } cases[] = {
        {"its own parent", {folder_xml("I", "root", "Inbox"), folder_xml("A", "A", "Self")}},
        {"two folders", {folder_xml("A", "B", "One"), folder_xml("B", "A", "Two"), folder_xml("I", "root", "Inbox")}},
        {"above it",
         {folder_xml("M", "A", "Mail"), folder_xml("A", "B", "Cal A", "IPF.Appointment", "CalendarFolder"),
          folder_xml("B", "A", "Cal B", "IPF.Appointment", "CalendarFolder")}},
    };
    for (const auto& c : cases) {
        std::vector<EwsElement> elements;
        for (const auto& xml : c.folders) elements.push_back(element(xml));
        auto folders = ews_mail_folders(kAccount, folder_connection(), elements);
        // The first two cases also hold an Inbox with a sound path. The whole listing is refused
        // all the same, and no partial list comes back.
        ASSERT_FALSE(folders.has_value()) << c.what;
        EXPECT_EQ(protocol_text(folders.error()), texts::kFolderCycle.english()) << c.what;
    }
}

}  // namespace message_folder_readers_test
}  // namespace quillpost::ews
