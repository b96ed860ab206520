/*
 * Pins the JSON text and the store spellings of the job and local operation records against
 * literal strings. Plain enumerations go through expect_spellings, which checks names in both
 * directions. Records are built in memory, written and compared with the expected text, and
 * several are read back and compared with the start value. sample_job is the shared fixture: the
 * job test and the job detail test both start from it. Refused input goes through fails_with,
 * which checks the error kind and the names it mentions.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace job_records_test {

using json::enum_from_json_name;
using json::enum_from_store_name;
using json::enum_json_name;
using json::enum_store_name;
using json::JsonErrorKind;
using json::read_json_text;
using json::write_json;
using testing::at;
using testing::fails_with;
using testing::parse;

// The two spellings are kept apart because they can differ: LocalOpState::InFlight is "InFlight"
// in JSON and "inflight" in the store.
struct Spelling {
    std::string_view json;
    std::string_view store;
};

// Callers must give E and N themselves, since nested braces offer nothing to deduce them from. A
// row too many does not compile, while a row too few leaves a value-initialised entry with empty
// spellings, so N has to match the rows written.
template <class E, std::size_t N>
void expect_spellings(const std::array<std::pair<E, Spelling>, N>& table) {
    for (const auto& [value, spelling] : table) {
        EXPECT_EQ(enum_json_name(value), spelling.json);
        EXPECT_EQ(enum_store_name(value), spelling.store);
        EXPECT_EQ(write_json(value), "\"" + std::string(spelling.json) + "\"");
        EXPECT_EQ(enum_from_json_name<E>(spelling.json), value) << spelling.json;
        EXPECT_EQ(enum_from_store_name<E>(spelling.store), value) << spelling.store;
    }
}

TEST(JobRecords, EnumerationSpellings) {
    expect_spellings<JobState, 6>({{{JobState::Queued, {"queued", "queued"}},
                                    {JobState::Running, {"running", "running"}},
                                    {JobState::Paused, {"paused", "paused"}},
                                    {JobState::Failed, {"failed", "failed"}},
                                    {JobState::Done, {"done", "done"}},
                                    {JobState::Cancelled, {"cancelled", "cancelled"}}}});
    expect_spellings<ItemKind, 3>({{{ItemKind::Message, {"Message", "message"}},
                                    {ItemKind::Event, {"Event", "event"}},
                                    {ItemKind::Contact, {"Contact", "contact"}}}});
    expect_spellings<LocalOpState, 4>({{{LocalOpState::Pending, {"Pending", "pending"}},
                                        {LocalOpState::InFlight, {"InFlight", "inflight"}},
                                        {LocalOpState::Done, {"Done", "done"}},
                                        {LocalOpState::Failed, {"Failed", "failed"}}}});
    // Names match by exact case: "queued" is the JSON name, so "Queued" finds nothing, and
    // "Cancelled" below is refused too, with the six accepted names listed in declaration order.
    EXPECT_FALSE(enum_from_json_name<JobState>("Queued"));
    EXPECT_TRUE(fails_with(testing::read_value<JobState>(JsonValue("Cancelled")), JsonErrorKind::UnknownVariant,
                           {"queued", "running", "paused", "failed", "done", "cancelled"}));

    // Kinds are stored as their quoted JSON text.
    EXPECT_EQ(write_json(JobKind::CopyMessages), R"("CopyMessages")");
    EXPECT_EQ(write_json(JobKind::SaveDrive), R"("SaveDrive")");
    EXPECT_EQ(write_json(LocalOpKind::SetOof), R"("SetOof")");
    // read_json_text parses JSON, so the quotes belong to the input here, unlike the bare names
    // that enum_from_json_name takes.
    EXPECT_EQ(read_json_text<LocalOpKind>(R"("EmptyTrash")"), LocalOpKind::EmptyTrash);
    EXPECT_EQ(read_json_text<JobKind>(R"("MoveFolder")"), JobKind::MoveFolder);
}

Job sample_job() {
    Job job;
    job.id = LocalId(11);
    job.kind = JobKind::MoveFolder;
    job.source = Scope{LocalId(1), {LocalId(5)}, {}, {}, true};
    job.target = Scope{LocalId(2), {}, {}, {}, false};
    // `options` keeps its default, which is written as the empty object.
    job.state = JobState::Cancelled;
    job.created_at = at("2024-05-01T10:00:00Z");
    // The half second is there to show how fractions are written: "01.5Z" goes in and "01.500Z"
    // comes out, while the whole second in created_at gets no fraction at all.
    job.updated_at = at("2024-05-01T10:00:01.5Z");
    job.progress = JobProgress{3, 1, 1, 0};
    return job;
}

TEST(JobRecords, JobWriting) {
    EXPECT_EQ(
        write_json(sample_job()),
        R"({"id":"11","kind":"MoveFolder",)"
        R"("source":{"account_id":"1","folder_ids":["5"],"calendar_ids":[],"addressbook_ids":[],"recursive":true},)"
        R"("target":{"account_id":"2","folder_ids":[],"calendar_ids":[],"addressbook_ids":[],"recursive":false},)"
        R"("options":{},"state":"cancelled","created_at":"2024-05-01T10:00:00Z",)"
        R"("updated_at":"2024-05-01T10:00:01.500Z","progress":{"total":3,"done":1,"failed":1,"skipped":0},)"
        R"("error":null})");

    Job with_options = sample_job();
    // The keys go in as b, a and come out as a, b, because a JSON object holds its keys sorted.
    // The array inside keeps its order.
    with_options.options = parse(R"({"b":1,"a":[true,null]})");
    with_options.error = "Folder is gone";
    const auto text = write_json(with_options);
    EXPECT_NE(text.find(R"("options":{"a":[true,null],"b":1},)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("error":"Folder is gone"})"), std::string::npos) << text;
}

TEST(JobRecords, ScopeReading) {
    auto scope = read_json_text<Scope>(
        R"({"account_id":"1","folder_ids":["5","6"],"calendar_ids":[],"addressbook_ids":["9"],"recursive":false})");
    ASSERT_TRUE(scope) << scope.error().message();
    EXPECT_EQ(*scope, (Scope{LocalId(1), {LocalId(5), LocalId(6)}, {}, {LocalId(9)}, false}));

    // A flag has no silent default here: leaving out "recursive" is an error and does not read as
    // false.
    EXPECT_TRUE(fails_with(
        read_json_text<Scope>(R"({"account_id":"1","folder_ids":[],"calendar_ids":[],"addressbook_ids":[]})"),
        JsonErrorKind::MissingKey, {"recursive"}));
    // Ids travel as strings, so the number 1 is refused and not converted.
    EXPECT_TRUE(
        fails_with(read_json_text<Scope>(
                       R"({"account_id":1,"folder_ids":[],"calendar_ids":[],"addressbook_ids":[],"recursive":true})"),
                   JsonErrorKind::WrongType));
}

TEST(JobRecords, JobItemStates) {
    JobItem item{LocalId(11),  0, ItemKind::Event, LocalId(30), std::nullopt, JobItemPending{},
                 std::nullopt, 0, std::nullopt};
    EXPECT_EQ(write_json(item), R"({"job_id":"11","seq":0,"kind":"Event","local_id":"30","fingerprint":null,)"
                                R"("state":"Pending","target_remote_id":null,"attempts":0,"last_error":null})");

    // A default fingerprint is still a present value and is written as 32 zeros, in contrast to
    // the null written for the unset one above.
    item.fingerprint = Fingerprint{};
    item.state = JobItemFailed{"staged"};
    const auto text = write_json(item);
    EXPECT_NE(text.find(R"("fingerprint":)" + testing::zeros_array(32) + R"(,"state":{"Failed":"staged"},)"),
              std::string::npos)
        << text;

    // A state without data is a bare string, and one with data is an object with a single key, as
    // in {"Failed":"staged"}. The store text keeps just the name: JobItemFailed{"staged"} gives
    // "failed", so the stage it carries cannot be recovered from that text.
    struct Case {
        JobItemState state;
        std::string_view json;
        std::string_view store;
    };
    const Case cases[] = {
        {JobItemPending{}, R"("Pending")", "pending"},
        {JobItemStaged{}, R"("Staged")", "staged"},
        {JobItemImported{}, R"("Imported")", "imported"},
        {JobItemVerified{}, R"("Verified")", "verified"},
        {JobItemSourceDeleted{}, R"("SourceDeleted")", "source_deleted"},
        {JobItemDone{}, R"("Done")", "done"},
        {JobItemFailed{"staged"}, R"({"Failed":"staged"})", "failed"},
        {JobItemSkipped{"imported"}, R"({"Skipped":"imported"})", "skipped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(c.state), c.json);
        EXPECT_EQ(store_text(c.state), c.store) << c.json;
        auto back = read_json_text<JobItemState>(c.json);
        // The assertion must come before the dereference below, which is undefined for a result
        // that holds an error.
        ASSERT_TRUE(back) << c.json << ": " << back.error().message();
        EXPECT_EQ(*back, c.state) << c.json;
    }
}

TEST(JobRecords, JobDetailListsUnsuccessfulItems) {
    const JobItem skipped{LocalId(11),  2, ItemKind::Message, LocalId(8), std::nullopt, JobItemSkipped{"pending"},
                          std::nullopt, 1, "Duplicate"};
    // The expected text is assembled from write_json of the parts, so this checks that nested
    // records look the same as on their own and that an empty list is written as [].
    const JobDetail detail{sample_job(), {}, {skipped}};
    EXPECT_EQ(write_json(detail), R"({"job":)" + write_json(sample_job()) + R"(,"items_failed":[],"items_skipped":[)" +
                                      write_json(skipped) + "]}");
}

TEST(LocalOpRecord, Writing) {
    const LocalOp op{LocalId(4),
                     LocalId(1),
                     LocalOpKind::SetFlags,
                     parse(R"({"uids":["7"],"add":{"seen":true}})"),
                     LocalOpState::InFlight,
                     2,
                     at("2024-05-01T10:00:00Z")};
    // The payload was parsed with "uids" first but is written with "add" first. The comparison
    // after reading back still holds, since key order in the source text is not part of the value.
    EXPECT_EQ(write_json(op), R"({"id":"4","account_id":"1","kind":"SetFlags","payload":{"add":{"seen":true},)"
                              R"("uids":["7"]},"state":"InFlight","attempts":2,"created_at":"2024-05-01T10:00:00Z"})");
    auto back = read_json_text<LocalOp>(write_json(op));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, op);
}

}  // namespace job_records_test
}  // namespace quillpost::contracts
