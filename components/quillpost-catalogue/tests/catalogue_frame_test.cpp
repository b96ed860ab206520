// The catalogue itself: registration by reference, placeholders, failures, the library entries and the result entry.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "description_testing.hpp"
#include "quillpost/catalogue/describe.hpp"
#include "quillpost/catalogue/shared_model.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/message.hpp"

namespace quillpost::catalogue {
namespace fixtures {

// A record that holds lists of itself, as a folder tree node does.
struct Node {
    // Read as field 0 of the description, since the expected rows follow the order given to the
    // record macro below: name first, then children.
    std::string name;
    // A vector of the still incomplete Node is legal because the struct is complete before any
    // vector member is used. It makes Node's definition refer to Node while that definition is
    // being built.
    std::vector<Node> children;
};
QUILLPOST_RECORD(Node, (name, children))
QUILLPOST_MODULE(Node, "quillpost_catalogue::fixtures")

struct Lists {
    // The test below reads these fields by position: 0 and 1 are lists, 2 is the byte list, 3 to 5
    // are text and the two dates, 6 is the bare id. Reordering the record macro's list means
    // changing those indices too.
    std::vector<contracts::Address> addresses;
    std::vector<contracts::LocalId> ids;
    // Its element is a primitive and not a named type, so the list's element is expected to be U8
    // itself, with no reference in between.
    std::vector<std::uint8_t> bytes;
    std::string text;
    contracts::DateTime at;
    contracts::CalendarDate day;
    contracts::LocalId id;
};
QUILLPOST_RECORD(Lists, (addresses, ids, bytes, text, at, day, id))
QUILLPOST_MODULE(Lists, "quillpost_catalogue::fixtures")

}  // namespace fixtures

namespace catalogue_frame_test {

using testing::wording;

// Shared by the tests in this process and raised on every run of counting_record, also when
// failing_record reaches it. A test that reads it must set it to zero first.
int record_calls = 0;

// Fills the record for the Counted requests. Module path and name must join to the identity in the
// request, quillpost_catalogue::fixtures::Counted, because the tests look the record up under that
// string.
std::expected<void, DescriptionError> counting_record(TypeCatalogue& types, NamedTypeRecord& record) {
    ++record_calls;
    record.name = "Counted";
    record.module_path = "quillpost_catalogue::fixtures";
    record.definition = primitive(Primitive::Bool);
    (void)types;
    return {};
}

// Stands in the last slot of the requests below and answers the same Bool that counting_record
// stores, so the two descriptions of Counted agree.
Described no_definition(TypeCatalogue&, std::span<const GenericArgument>) {
    return primitive(Primitive::Bool);
}

// Registers a helper type, refers back to itself, and then fails.
std::expected<void, DescriptionError> failing_record(TypeCatalogue& types, NamedTypeRecord&) {
    // This registration starts and completes inside the one for Broken, which is why Counted is
    // expected to outlive the failure.
    auto helper = types.take_reference(
        ReferenceRequest{"quillpost_catalogue::fixtures::Counted", {}, false, &counting_record, &no_definition});
    // Broken is still being registered here, so the catalogue has to answer without calling
    // failing_record again; otherwise this line would recurse without end.
    auto self = types.take_reference(
        ReferenceRequest{"quillpost_catalogue::fixtures::Broken", {}, false, &failing_record, &no_definition});
    EXPECT_TRUE(helper && self);
    // The test expects this same text from the outer take_reference call, so it must come through
    // unchanged.
    return std::unexpected(DescriptionError{"quillpost_catalogue::fixtures::Broken", "cannot be described"});
}

TEST(TypeCatalogue, ReferringTwiceRegistersOnceAndAnswersEqualReferences) {
    TypeCatalogue types;
    record_calls = 0;
    // The one request object serves both calls, so identity and callbacks are the same and only
    // the catalogue's state differs between them.
    ReferenceRequest request{"quillpost_catalogue::fixtures::Counted", {}, false, &counting_record, &no_definition};
    auto first = types.take_reference(request);
    auto second = types.take_reference(request);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Equal references alone would not show that the record was built once; the counter does.
    EXPECT_EQ(record_calls, 1);
    EXPECT_EQ(types.registration_count(), 1U);

    // Goes through the typed entry point instead of a handmade request, on the catalogue that
    // already holds Counted. The count can therefore go from 1 to 3: Counted, LocalId and text.
    auto id = reference_to<contracts::LocalId>(types);
    auto again = reference_to<contracts::LocalId>(types);
    ASSERT_TRUE(id && again);
    EXPECT_EQ(*id, *again);
    // LocalId and the text entry its definition expands.
    EXPECT_EQ(types.registration_count(), 3U);
    // The wording is the bare name because the reference carries no expansion; an inline one would
    // read as text.
    EXPECT_EQ(wording(*id), "LocalId");
}

TEST(TypeCatalogue, AFailedRegistrationLeavesNoRecordAndPassesTheFailureOn) {
    TypeCatalogue types;
    auto broken = types.take_reference(
        ReferenceRequest{"quillpost_catalogue::fixtures::Broken", {}, false, &failing_record, &no_definition});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text, "cannot be described");
    // The placeholder that answered the self reference must be gone too, or a later lookup would
    // find a record without a definition.
    EXPECT_EQ(types.find("quillpost_catalogue::fixtures::Broken"), nullptr);
    // What completed before the failure stays.
    EXPECT_NE(types.find("quillpost_catalogue::fixtures::Counted"), nullptr);
    // Size and registration count must agree after a failure: Broken is neither stored nor
    // counted, which leaves Counted as the one entry in both.
    EXPECT_EQ(types.size(), 1U);
    EXPECT_EQ(types.registration_count(), 1U);
}

TEST(TypeCatalogue, JsonValueRegisteredFirstTerminatesWithNamedReferencesToItself) {
    // Round 0 asks for the type once, round 1 asks again on the same catalogue. The checks after
    // that are identical, so a repeated request may not change the record or add entries.
    for (int round = 0; round < 2; ++round) {
        TypeCatalogue types;
        auto value = reference_to<contracts::JsonValue>(types);
        ASSERT_TRUE(value);
        if (round == 1) {
            ASSERT_TRUE(reference_to<contracts::JsonValue>(types));
        }
        const NamedTypeRecord* record = types.find("quillpost_contracts::model::JsonValue");
        ASSERT_NE(record, nullptr);
        // A record can exist without a definition, so finding it is not enough; this also guards
        // the dereference on the next line.
        ASSERT_TRUE(record->definition);
        const auto& e = *record->definition->as<EnumDefinition>();
        EXPECT_EQ(testing::variant_rows(e),
                  (std::vector<std::string>{"Null", "Bool(boolean)", "Number(f64)", "String(text)",
                                            "Array(list of JsonValue)", "Object(map from text to JsonValue)"}));
        EXPECT_EQ(e.attributes.at(std::string(attribute::kUntagged)), AttributeValue(true));
        // Index 2 is Number. The attribute sits on the variant's field, while the untagged
        // attribute above sits on the enum.
        EXPECT_EQ(e.variants[2].fields[0].attributes.at(std::string(attribute::kDefinitionGivenExplicitly)),
                  AttributeValue(true));
        const auto& array = *e.variants[4].fields[0].definition->as<TypeReference>();
        EXPECT_EQ(array.identity, library::kList);
        // Two dereferences are needed: one opens the optional expansion, the other reaches the
        // definition held in it. The element inside is the reference back to JsonValue.
        const auto& element = *(*array.expanded)->as<ListDefinition>()->element->as<TypeReference>();
        // An expanded reference here would contain the list again, and that list another
        // JsonValue, without end. Staying named is what ends the recursion.
        EXPECT_FALSE(element.is_inline());
        EXPECT_EQ(element.identity, "quillpost_contracts::model::JsonValue");
        // JsonValue and the list, map and text entries, once each.
        EXPECT_EQ(types.size(), 4U);
        // Doc texts keep the space in front of each line, so the first character is a space and a
        // later line begins with a newline and a space.
        EXPECT_EQ(record->doc.front(), ' ');
        EXPECT_NE(record->doc.find("\n "), std::string::npos);
    }
}

// Unlike JsonValue, whose definition is written by hand, Node is described through the record
// macros, so this covers recursion on that path.
TEST(TypeCatalogue, ARecordHoldingListsOfItselfCompletes) {
    TypeCatalogue types;
    ASSERT_TRUE(reference_to<fixtures::Node>(types));
    const NamedTypeRecord* node = types.find("quillpost_catalogue::fixtures::Node");
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->definition);
    EXPECT_EQ(testing::field_rows(*node->definition->as<StructDefinition>()),
              (std::vector<testing::FieldRow>{{"name", "text", ""}, {"children", "list of Node", ""}}));
}

TEST(TypeCatalogue, LibraryTypesExpandInPlaceAndAreRegisteredOnce) {
    TypeCatalogue types;
    ASSERT_TRUE(reference_to<fixtures::Lists>(types));
    // Points into the record held by the catalogue, so it is read only while types is alive;
    // nothing more is registered after this line.
    const auto& fields = types.find("quillpost_catalogue::fixtures::Lists")->definition->as<StructDefinition>()->fields;
    EXPECT_EQ(
        testing::field_rows(*types.find("quillpost_catalogue::fixtures::Lists")->definition->as<StructDefinition>()),
        (std::vector<testing::FieldRow>{{"addresses", "list of Address", ""},
                                        {"ids", "list of LocalId", ""},
                                        {"bytes", "list of u8", ""},
                                        {"text", "text", ""},
                                        {"at", "date-time", ""},
                                        {"day", "calendar date", ""},
                                        {"id", "LocalId", ""}}));
    // Two different inline expansions of the one list entry; a list of bytes holds the primitive itself.
    EXPECT_NE(fields[0].definition, fields[1].definition);
    // Field 2 is followed from its reference through the expansion to the list definition. The
    // entry named in the reference could not answer this, as it holds no element type.
    const auto& bytes = *(*fields[2].definition->as<TypeReference>()->expanded)->as<ListDefinition>();
    EXPECT_EQ(*bytes.element, primitive(Primitive::U8));
    EXPECT_FALSE(bytes.unique);
    // Text, date-time and calendar date all answer the primitive text in place.
    for (std::size_t i : {3U, 4U, 5U}) {
        const auto& ref = *fields[i].definition->as<TypeReference>();
        // Must hold before the next line, which dereferences the expansion.
        ASSERT_TRUE(ref.is_inline());
        EXPECT_EQ(**ref.expanded, primitive(Primitive::String));
    }
    // LocalId's own definition is text expanded in place, yet a field that holds a LocalId keeps
    // the name, so the distinct type is not lost.
    EXPECT_FALSE(fields[6].definition->as<TypeReference>()->is_inline());

    const NamedTypeRecord* list = types.find(library::kList);
    ASSERT_NE(list, nullptr);
    // One entry serves lists of every element type, so it has no single body; each reference
    // carries its own expansion instead. The result entry tested further down does have a body.
    EXPECT_FALSE(list->definition);
    ASSERT_EQ(list->generic_parameters.size(), 1U);
    EXPECT_EQ(list->generic_parameters[0].name, "T");
    EXPECT_EQ(types.find(library::kDateTime)->generic_parameters.size(), 1U);
    // Lists, Address, LocalId, and the list, text, date-time and calendar-date entries.
    EXPECT_EQ(types.size(), 7U);
}

TEST(TypeCatalogue, SetsCarryTheUniqueFlagAndMapsTheirKeyAndValue) {
    const auto& message = testing::shared_struct("Message");
    // Index 19 is keywords in the Message record. A set is described as a list with the unique
    // flag raised, and the reference's identity tells which container it came from.
    const auto& keywords = *(*message.fields[19].definition->as<TypeReference>()->expanded)->as<ListDefinition>();
    EXPECT_TRUE(keywords.unique);
    EXPECT_EQ(message.fields[19].definition->as<TypeReference>()->identity, library::kOrderedSet);
    const auto& category = testing::shared_struct("Category");
    // Index 4 is keyword_mappings, the last field of Category.
    EXPECT_EQ(testing::wording(*category.fields[4].definition), "map from LocalId to text");
    EXPECT_EQ(category.fields[4].definition->as<TypeReference>()->identity, library::kOrderedMap);
    EXPECT_EQ(testing::shared_catalogue().find(library::kOrderedMap)->generic_parameters.size(), 2U);
}

TEST(TypeCatalogue, TheResultEntryIsANamedGenericWithItsBody) {
    TypeCatalogue types;
    auto id = reference_to<contracts::LocalId>(types);
    ASSERT_TRUE(id);
    auto job = reference_to<contracts::Job>(types);
    ASSERT_TRUE(job);
    // The two references share the error type and differ in T alone: LocalId here, Job in the
    // next. A different outcome from fits() can then only come from T.
    auto first = result_reference(types, *id, *id);
    auto second = result_reference(types, *job, *id);
    ASSERT_TRUE(first && second);
    const auto& ref = *first->as<TypeReference>();
    // The reference stays named and carries its arguments, while the body with T and E is stored
    // once in the catalogue.
    EXPECT_FALSE(ref.is_inline());
    ASSERT_EQ(ref.arguments.size(), 2U);
    EXPECT_EQ(ref.arguments[0].name, "T");
    EXPECT_EQ(ref.arguments[1].name, "E");
    const NamedTypeRecord* result = types.find(library::kResult);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->definition);
    EXPECT_EQ(testing::field_rows(*result->definition->as<StructDefinition>()),
              (std::vector<testing::FieldRow>{{"ok", "generic T", ""}, {"err", "generic E", ""}}));

    // fits() binds the arguments of the reference it follows.
    auto ok = contracts::json::parse_json_value(R"({"ok":"7","err":"8"})");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(fits(*ok, *first, types));
    // The ok value "7" is a JSON string, which suits a LocalId but not the Job struct. If the
    // arguments were ignored, both references would give the same answer.
    EXPECT_FALSE(fits(*ok, *second, types));
}

TEST(TypeCatalogue, DescribingTheSharedModelYieldsTheIndexAndTheLibraryEntries) {
    TypeCatalogue types;
    ASSERT_TRUE(describe_shared_model(types));
    // Sets are compared, so order does not matter, but a missing or an additional entry fails. The
    // result entry is not expected, because the model description alone does not register it.
    std::set<std::string> expected(kSharedModelIdentities.begin(), kSharedModelIdentities.end());
    for (std::string_view entry : {library::kText, library::kDateTime, library::kCalendarDate, library::kList,
                                   library::kOrderedSet, library::kOrderedMap}) {
        expected.insert(std::string(entry));
    }
    std::set<std::string> found;
    for (const auto& [identity, record] : types.records()) {
        found.insert(identity);
        EXPECT_EQ(record.identity(), identity);
        // The checks inside are for model types only: library entries such as list have generic
        // parameters and no definition.
        if (identity.starts_with("quillpost_contracts::")) {
            EXPECT_TRUE(record.definition) << identity;
            EXPECT_TRUE(record.generic_parameters.empty()) << identity;
            EXPECT_FALSE(record.deprecation) << identity;
        }
    }
    EXPECT_EQ(found, expected);
    // 74 model identities and the 6 library entries added above. A new shared type changes this
    // number as well as the identity list.
    EXPECT_EQ(types.size(), 80U);
    EXPECT_EQ(types.registration_count(), 80U);
    // Describing again adds nothing.
    ASSERT_TRUE(describe_shared_model(types));
    EXPECT_EQ(types.registration_count(), 80U);
}

TEST(TypeCatalogue, TheShellsOrderReachesThreadAndLocalOpFirst) {
    TypeCatalogue types;
    // Thread brings in LocalId, text, lists and date-time. LocalOp then meets a partly filled
    // catalogue and has to add the other types it needs.
    ASSERT_TRUE(reference_to<contracts::Thread>(types));
    ASSERT_TRUE(reference_to<contracts::LocalOp>(types));
    for (std::string_view name : {"Thread", "LocalOp", "LocalOpKind", "LocalOpState", "JsonValue", "LocalId"}) {
        // The full identity comes from the separate shared catalogue, so this list can use short
        // names; the lookup itself is made in the local one.
        EXPECT_NE(types.find(testing::shared_record(name).identity()), nullptr) << name;
    }
}

}  // namespace catalogue_frame_test
}  // namespace quillpost::catalogue
