/*
 * Tests drive commands here as a page would: call() hands a command name and JSON arguments to a
 * dispatcher and turns the fixture's runtime until an answer arrives. The two fakes, for account
 * sync and for remote pictures, are shared with the Core through mail_services(), so a test can
 * read their counters after commands have used them. Mail enters the store either through an
 * import job, which must finish before its message ids are read, or as a folder delta for a server
 * account, whose folders must exist first. Checks are non-fatal expectations, so helpers carry on
 * after a failure and answer a fallback such as 0, -1 or an empty value.
 */
#pragma once
// The bridge over a Core with its real job workers, a file dialog's chosen-file set, an accounts' sync registry the
// test controls, and a remote-image fetcher that answers from memory; plus the ways messages reach its store.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::ipc::testing {

// A member of an answer's object; null (and a failure) when absent.
inline const contracts::JsonValue& member(const contracts::JsonValue& value, std::string_view key) {
    // Static because the function returns a reference; an ordinary local would be gone before the
    // caller could read it.
    static const contracts::JsonValue kNull;
    const auto* found = value.find(key);
    EXPECT_NE(found, nullptr) << key << " in " << contracts::json::write_json(value);
    return found ? *found : kNull;
}
inline std::string json_text(const contracts::JsonValue& value) {
    return contracts::json::write_json(value);
}
// The identifier under "id", sent as a string of digits.
inline std::int64_t id_member(const contracts::JsonValue& value) {
    // An id written as a JSON number fails here too, because only a JSON string gives a non-null
    // pointer.
    const auto* text = member(value, "id").if_string();
    EXPECT_NE(text, nullptr);
    // A missing string answers 0, but text that does not start with a number makes std::stoll
    // throw.
    return text ? std::stoll(*text) : 0;
}

// Live providers by account, as the sync scheduler hands them out while an account is connected.
class ScriptedAccountSync final : public core::AccountSync {
  public:
    // A second call for the same account replaces its provider, and passing null makes the account
    // look unconnected again.
    void connect(contracts::LocalId account, std::shared_ptr<contracts::AccountProvider> provider) {
        std::lock_guard lock(mutex_);
        live_[account] = std::move(provider);
    }
    std::size_t wakes(contracts::LocalId account) {
        std::lock_guard lock(mutex_);
        // operator[] adds a zero entry for an account that was not woken yet, so asking about it
        // answers 0.
        return wakes_[account];
    }

    // The wake is only counted: no synchronisation starts, the flag is ignored, and accounts
    // without a provider are counted as well.
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId account, bool) override {
        std::lock_guard lock(mutex_);
        ++wakes_[account];
        return {};
    }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId account) override {
        std::lock_guard lock(mutex_);
        auto found = live_.find(account);
        // An unconnected account is a successful answer holding an empty pointer, not a CoreError,
        // so callers have to test the pointer as well as the result.
        if (found == live_.end()) return nullptr;
        return found->second;
    }
    // Leaves live_ untouched: a provider given to connect() is still handed out after its account
    // was unscheduled.
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }

  private:
    // Guards both maps, so the test can connect providers or read counts while another thread is
    // using the registry.
    std::mutex mutex_;
    std::map<contracts::LocalId, std::shared_ptr<contracts::AccountProvider>> live_;
    std::map<contracts::LocalId, std::size_t> wakes_;
};

// Every host resolves to one public address; every URL answers its body from the table (404 when absent).
class TableImageFetcher final : public core::RemoteImageFetcher {
  public:
    explicit TableImageFetcher(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {}
    std::size_t fetches() const { return fetches_; }

    std::expected<std::vector<core::SocketAddress>, contracts::CoreError> resolve(const std::string&,
                                                                                  std::uint16_t port) override {
        // The literal is a well-formed address, so the parse result is dereferenced without a
        // check; the host name is ignored and only the port comes from the caller.
        return std::vector<core::SocketAddress>{*core::parse_socket_address("93.184.215.14", port)};
    }
    // The resolved addresses, the size and the time limit are unnamed because they are ignored: a
    // body comes back whole and at once, however large it is.
    std::expected<core::ImageHttpResponse, contracts::CoreError> fetch(const contracts::Url& url,
                                                                       std::span<const core::SocketAddress>,
                                                                       std::size_t,
                                                                       std::chrono::milliseconds) override {
        // Counted before the lookup, so requests that end in a 404 are included in fetches().
        ++fetches_;
        core::ImageHttpResponse response;
        // The match is on the exact text of href(), so a table key must be spelled the way Url
        // writes the address, with its scheme and path.
        auto found = bodies_.find(url.href());
        // An unknown picture is a completed response with status 404 and no body assigned; this
        // fetcher does not produce the error side of the result.
        response.status = found == bodies_.end() ? 404 : 200;
        if (found != bodies_.end()) response.body = found->second;
        return response;
    }

  private:
    std::map<std::string, std::string> bodies_;
    // Atomic so that fetches() can be read while another thread fetches; bodies_ needs no lock
    // because it does not change after construction.
    std::atomic<std::size_t> fetches_{0};
};

inline core::CoreServices mail_services(const std::shared_ptr<ScriptedAccountSync>& sync,
                                        const std::shared_ptr<core::ChosenFileSet>& chosen,
                                        const std::shared_ptr<core::RemoteImageFetcher>& images) {
    core::CoreServices services;
    // The lambda captures the shared pointer by value, which keeps the registry alive as long as
    // the services do, and it returns that same registry whatever worker or sign-in context it
    // gets.
    services.make_sync = [sync](const store::StorageWorker&, const core::SignInContext&) { return sync; };
    services.jobs = core::task_job_runner();
    services.chosen_files = chosen;
    services.image_loader = std::make_shared<core::RemoteImageLoader>(images);
    return services;
}

// Declaration order matters. sync, chosen and images must exist before f, whose constructor
// receives services built from them; states and dispatcher come after f, so they are destroyed
// before the runtime and the Core they use.
struct MailCommands {
    std::shared_ptr<ScriptedAccountSync> sync = std::make_shared<ScriptedAccountSync>();
    std::shared_ptr<core::ChosenFileSet> chosen = std::make_shared<core::ChosenFileSet>();
    std::shared_ptr<TableImageFetcher> images;
    CoreFixture f;
    std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
    std::optional<Dispatcher> dispatcher;
    // Runs on across import_through_bridge() calls, so that file names stay unique and times keep
    // rising within one test.
    std::int64_t imported_files = 0;

    explicit MailCommands(std::map<std::string, std::string> image_bodies = {})
        : images(std::make_shared<TableImageFetcher>(std::move(image_bodies))), f(mail_services(sync, chosen, images)) {
        // The commands get a Core copied from the fixture's, while core() answers the fixture's
        // own; finished_job() relies on both seeing the same running jobs.
        states->manage(std::make_shared<core::Core>(*f.core));
        CommandRegistry registry;
        EXPECT_TRUE(register_all_commands(registry));
        // The dispatcher runs on the fixture's io executor, so a command makes progress only while
        // f.runtime is being turned, as call() does. Registration has to come first because the
        // registry is moved in here.
        dispatcher.emplace(make_dispatcher(std::move(registry), states, f.runtime.io.get_executor()));
    }

    core::Core& core() { return *f.core; }
    store::Store& store() { return f.store(); }

    Answer call(std::string name, std::string_view args) {
        // Shared with the invocation, so the place for the answer still exists if the command
        // replies after this function has given up waiting.
        auto pending = std::make_shared<PendingCall>();
        dispatch_or_refuse(*dispatcher, make_invoke(std::move(name), args, pending));
        EXPECT_TRUE(f.runtime.run_until([&] { return pending->count() > 0; })) << name << " " << args;
        // With no answer in time the expectation above has already failed, and a default Answer is
        // passed on instead of reading an empty optional.
        return testing::words_only(pending->first().value_or(Answer{}));
    }

    // The answer's JSON, failing the test when the command refused.
    contracts::JsonValue ok(std::string name, std::string_view args) {
        const Answer answer = call(name, args);
        EXPECT_TRUE(answer.resolved) << name << " " << args << ": " << answer.json;
        // A refusal is parsed all the same; if its text is not JSON the test records a second
        // failure and gets a default value.
        auto value = contracts::json::parse_json_value(answer.json);
        EXPECT_TRUE(value) << answer.json;
        return value.value_or(contracts::JsonValue());
    }

    std::int64_t number(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        // The return type is spelled out because the two return statements have different types,
        // an unexpected error and a plain number, from which none could be deduced.
        auto value = store::read_with(store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto read = store::query_value<std::int64_t>(db, sql, params);
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return *read;
        });
        EXPECT_TRUE(value) << sql;
        // -1 marks a failed read, which keeps it distinct from a count of 0.
        return value.value_or(-1);
    }
    std::string text(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto value = store::read_with(store(), [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
            auto read = store::query_value<std::string>(db, sql, params);
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return *read;
        });
        EXPECT_TRUE(value) << sql;
        return value.value_or("");
    }

    // The Local Folders folder of a role ("inbox", "archive", ...).
    contracts::LocalId local_folder(std::string_view role) {
        return contracts::LocalId(
            number("SELECT id FROM folders WHERE account_id=?1 AND role=?2", {core().local_account_id(), role}));
    }

    // A file written as the user's file dialog would have returned it, last changed at `modified` (Unix seconds).
    std::string chosen_file(std::string_view name, std::string_view bytes, std::int64_t modified = 1'772'000'000) {
        const auto path = f.dir.path() / "picked" / name;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement. That has to happen before
        // the time is set below, since a later flush would change the file's time again.
        std::ofstream(path, std::ios::binary) << bytes;
        // from_sys converts from Unix time because the file clock may count from a different
        // epoch.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                                   std::chrono::sys_seconds(std::chrono::seconds(modified))));
        // This is the same set that mail_services() gave the Core as chosen_files, so commands see
        // the path as one the user picked.
        chosen->add(path);
        return path.string();
    }

    // Waits for the job's worker to finish it; answers its state.
    // A hundred files take their time on a busy machine, so the wait is long.
    static constexpr std::chrono::seconds kJobWait{120};
    std::string finished_job(std::int64_t job_id) {
        std::string state;
        EXPECT_TRUE(f.runtime.run_until(
            [&] {
                // A record that cannot be read counts as not finished yet, so the wait goes on
                // rather than ending early.
                auto job = store::get_job_record(store(), contracts::LocalId(job_id));
                if (!job) return false;
                // Kept outside the lambda so that a timeout still answers the last state seen. It
                // is JSON text, quotes included, which is why callers compare with "\"done\"".
                state = contracts::json::write_json(job->state);
                // Both conditions are needed: the record can already say done while the worker is
                // still listed as running, and a test must not go on beside it.
                return (state == "\"done\"" || state == "\"failed\"") &&
                       !core().running_jobs().contains(contracts::LocalId(job_id));
            },
            kJobWait))
            << "job " << job_id;
        return state;
    }

    // Imports message files into a Local Folders folder through the bridge, each file an hour newer than the one
    // before (an import receives a message when its file was last changed); answers the new messages' ids in the
    // order of the files.
    std::vector<contracts::LocalId> import_through_bridge(contracts::LocalId folder,
                                                          const std::vector<std::string_view>& messages) {
        std::string paths = "[";
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (i > 0) paths += ",";
            // write_json quotes and escapes the path, which matters where paths contain
            // backslashes. For the fourth file of a test imported_files is 3, giving m3.eml with
            // the time 1'772'000'000 + 10'800 = 1'772'010'800.
            paths += contracts::json::write_json(chosen_file("m" + std::to_string(imported_files) + ".eml", messages[i],
                                                             1'772'000'000 + 3600 * imported_files));
            ++imported_files;
        }
        paths += "]";
        auto jobs =
            ok("messages.import_files", R"({"paths":)" + paths + R"(,"folderId":")" + folder.to_string() + "\"}");
        // The command answers an array of jobs, and the first one is taken to cover all the files.
        const std::int64_t job_id = id_member(jobs.if_array()->front());
        // The ids are read only after the job is done, because its worker fills in job_items.
        EXPECT_EQ(finished_job(job_id), "\"done\"");
        std::vector<contracts::LocalId> ids;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // Pairs items with files by position: i = 2 skips two rows and takes the third. This
            // holds as long as the job adds its items in the order of the paths.
            ids.emplace_back(number("SELECT local_id FROM job_items WHERE job_id=?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
                                    {job_id, static_cast<std::int64_t>(i)}));
        }
        return ids;
    }

    // A signed-in server account (mail, and messages may be added to its folders) with an Inbox, a Trash and a
    // Junk folder; answers the account.
    contracts::LocalId add_server_account(contracts::AccountKind kind, std::string_view email) {
        contracts::AccountSettings settings;
        settings.kind = kind;
        settings.email = std::string(email);
        settings.display_name = std::string(email);
        settings.colour = "#0078d4";
        settings.sync_window = contracts::SyncWindowDays{90};
        auto account = store::create_account(store(), settings, std::nullopt);
        EXPECT_TRUE(account);
        // The expectation does not stop the function, so this return keeps the code below from
        // dereferencing a missing account.
        if (!account) return contracts::LocalId();
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        // The empty last argument means that no sender identity is recorded for the account.
        EXPECT_TRUE(store::record_account_capabilities(store(), account->id, capabilities, {}));
        std::vector<contracts::RemoteFolder> folders;
        // std::pair deduces const char* for each name, so names of different lengths still give
        // one element type, as the braced list requires.
        for (auto [name, role] :
             {std::pair{"INBOX", contracts::FolderRole::Inbox}, std::pair{"Trash", contracts::FolderRole::Trash},
              std::pair{"Junk", contracts::FolderRole::Junk}}) {
            contracts::RemoteFolder folder;
            // The name doubles as the server's folder id, so add_server_message() finds the folder
            // by "INBOX", "Trash" or "Junk".
            folder.remote = {account->id, name, std::nullopt};
            folder.name = name;
            folder.full_path = name;
            folder.role = role;
            folders.push_back(folder);
        }
        auto applied = store::apply_remote_folder_tree(store(), account->id, folders);
        EXPECT_TRUE(applied);
        return account->id;
    }

    // A message the server listed, headers only (its body not downloaded); answers its id.
    contracts::LocalId add_server_message(contracts::LocalId account, std::string_view folder_remote_id,
                                          std::string_view remote_id, std::uint64_t size, std::string subject,
                                          contracts::Flags flags = {}) {
        const contracts::LocalId folder(
            number("SELECT id FROM folders WHERE account_id=?1 AND remote_id=?2", {account, folder_remote_id}));
        contracts::MessageSummary summary;
        summary.remote = {account, std::string(remote_id), std::nullopt};
        summary.folder = {account, std::string(folder_remote_id), std::nullopt};
        summary.size = size;
        // The same for each message added here, so tests cannot rely on the received time to order
        // them.
        summary.received_at = contracts::DateTime::from_unix(1'772'000'000);
        summary.subject = std::move(subject);
        summary.flags = flags;
        summary.from = {contracts::Address{std::nullopt, "sender@example.org"}};
        store::FolderSyncItem item;
        item.folder_id = folder;
        item.delta.messages.push_back(summary);
        // Derived from the message id, so each delivery leaves its own checkpoint: message "41"
        // gives "c-41".
        item.delta.checkpoint = "c-" + std::string(remote_id);
        // Read afresh for each delivery, because an earlier one into the same folder may have
        // moved the token that this delta must name as expected.
        auto token = store::read_with(store(), [&](sqlite3& db) {
            // The inner optional stands for SQL NULL, a folder without a token, and stays separate
            // from a failed read.
            auto value = store::query_value<std::optional<std::string>>(
                db, "SELECT sync_token FROM folders WHERE id=?1", {folder});
            if (!value)
                return std::expected<std::optional<std::string>, store::StoreError>(
                    std::unexpected(store::StoreError(value.error())));
            return std::expected<std::optional<std::string>, store::StoreError>(*value);
        });
        item.expected_token = token.value_or(std::nullopt);
        // The span views the single local item, which outlives the call.
        auto applied = store::apply_remote_mail_delta(store(), f.clock, account, std::span(&item, 1),
                                                      store::MailDeltaMode::Commit);
        EXPECT_TRUE(applied);
        return contracts::LocalId(
            number("SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2", {account, remote_id}));
    }
};

}  // namespace quillpost::ipc::testing
