#pragma once
// A Core on a fresh data folder with every command registered, and mail put into its store the way the product
// stores it: Local Folders mail through the local import, a server account's folders through the folder tree and
// its messages through the sync engine's delta and body steps. Files the user "chose" are recorded as the shell's
// file dialog records them; opening a file goes to a recorder instead of the desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/body_steps.hpp"

namespace quillpost::ipc::testing {

using contracts::LocalId;

// The files the desktop was asked to open.
struct RecordingOpener final : core::FileOpener {
    std::expected<void, contracts::CoreError> open(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex);
        opened.push_back(path);
        return {};
    }
    std::vector<std::filesystem::path> taken() {
        std::lock_guard lock(mutex);
        return opened;
    }
    std::mutex mutex;
    std::vector<std::filesystem::path> opened;
};

struct MailServices {
    TempDir temp;  // the preview cache's temporary folder
    contracts::SeededRandom random{39};
    std::shared_ptr<core::ChosenFileSet> chosen = std::make_shared<core::ChosenFileSet>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

    core::CoreServices services() {
        core::CoreServices out;
        out.chosen_files = chosen;
        out.file_opener = opener;
        out.preview_cache = std::make_shared<core::AttachmentPreviewCache>(temp.path(), random);
        return out;
    }
};

struct MailFixture : MailServices, CoreFixture {
    MailFixture() : CoreFixture(services()) {
        states->manage(std::make_shared<core::Core>(*core));
        CommandRegistry registry;
        EXPECT_TRUE(register_all_commands(registry));
        dispatcher.emplace(make_dispatcher(std::move(registry), states, runtime.io.get_executor()));
    }

    Answer call(std::string name, std::string_view args) { return call_from("", std::move(name), args); }
    // A call made by the page of the window with that label.
    Answer call_from(std::string window, std::string name, std::string_view args) {
        auto pending = std::make_shared<PendingCall>();
        auto invoke = make_invoke(std::move(name), args, pending);
        invoke.window = std::move(window);
        dispatch_or_refuse(*dispatcher, std::move(invoke));
        EXPECT_TRUE(runtime.run_until([&] { return pending->count() > 0; })) << args;
        EXPECT_EQ(pending->count(), 1u);
        return testing::words_only(pending->first().value_or(Answer{}));
    }
    // The JSON of a call that must succeed.
    contracts::JsonValue value(std::string name, std::string_view args) {
        auto answered = call(name, args);
        EXPECT_TRUE(answered.resolved) << name << " " << args << ": " << answered.json;
        auto parsed = contracts::json::parse_json_value(answered.json);
        EXPECT_TRUE(parsed) << answered.json;
        return parsed.value_or(contracts::JsonValue());
    }

    // Local Folders' folder of the role.
    contracts::Folder local_folder(contracts::FolderRole role) {
        auto id = query<std::int64_t>("SELECT id FROM folders WHERE account_id=?1 AND role=?2",
                                      {core->local_account_id(), std::string(contracts::json::enum_store_name(role))});
        auto folder = store::get_folder_record(store(), LocalId(id));
        EXPECT_TRUE(folder);
        return folder.value_or(contracts::Folder{});
    }

    // A server account of the kind with the address as its one identity, that keeps drafts and sent mail on its
    // server.
    LocalId add_account(contracts::AccountKind kind, std::string_view email) {
        contracts::AccountSettings settings;
        settings.kind = kind;
        settings.email = std::string(email);
        settings.display_name = std::string(email);
        settings.colour = "#0078d4";
        auto account = store::create_account(store(), settings, std::nullopt);
        EXPECT_TRUE(account);
        if (!account) return LocalId();
        contracts::CapabilitySet caps;
        caps.mail = true;
        caps.drafts_on_server = true;
        caps.sent_on_server = true;
        contracts::Identity identity;
        identity.name = "Bob Example";
        identity.email = std::string(email);
        identity.is_default = true;
        EXPECT_TRUE(store::record_account_capabilities(store(), account->id, caps, std::span(&identity, 1)));
        return account->id;
    }
    // The server's folder list applied to the store: one folder per (server id, role), in list order.
    std::vector<contracts::Folder> add_folders(
        LocalId account,
        std::initializer_list<std::pair<std::string_view, std::optional<contracts::FolderRole>>> list) {
        std::vector<contracts::RemoteFolder> remote;
        for (const auto& [id, role] : list) {
            contracts::RemoteFolder folder;
            folder.remote = {account, std::string(id), std::nullopt};
            folder.name = std::string(id);
            folder.full_path = std::string(id);
            folder.role = role;
            remote.push_back(std::move(folder));
        }
        auto applied = store::apply_remote_folder_tree(store(), account, remote);
        EXPECT_TRUE(applied);
        return applied.value_or(std::vector<contracts::Folder>{});
    }

    static mime::ParsedMessage parse(std::string_view raw, const contracts::RemoteRef& folder, contracts::Flags flags) {
        contracts::MessageState state;
        state.flags = flags;
        auto parsed = mime::parse_mime_message(mime::as_raw(raw), folder, state);
        EXPECT_TRUE(parsed);
        return parsed.value_or(mime::ParsedMessage{});
    }

    // A message imported into a folder of Local Folders.
    LocalId import_local(const contracts::Folder& folder, std::string_view raw, contracts::Flags flags = {}) {
        auto parsed = parse(raw, folder.remote, flags);
        store::MessageProjection projection;
        projection.received_at = parsed.summary.received_at;
        projection.flags = flags;
        projection.raw.assign(raw.begin(), raw.end());
        projection.fingerprint = parsed.fingerprint;
        auto envelope = store::envelope_headers(parsed.summary);
        auto document = store::build_search_document(envelope, parsed.text);
        auto remote = store::import_message_into_folder(store(), folder.id, projection, envelope, document);
        EXPECT_TRUE(remote);
        if (!remote) return LocalId();
        auto message = store::get_message_by_remote_id(store(), folder.account_id, remote->remote_id);
        EXPECT_TRUE(message);
        return message ? message->id : LocalId();
    }

    // A server message delivered into the folder by synchronisation, with its body downloaded.
    LocalId deliver(const contracts::Folder& folder, std::string_view remote_id, std::string_view raw,
                    std::optional<std::string> thread = std::nullopt) {
        auto parsed = parse(raw, folder.remote, {});
        if (thread) parsed.summary.thread_id = thread;
        parsed.summary.remote = {folder.account_id, std::string(remote_id), std::nullopt};
        parsed.summary.folder = folder.remote;
        store::FolderSyncItem item;
        item.folder_id = folder.id;
        item.delta.messages.push_back(parsed.summary);
        item.delta.checkpoint = "c-" + std::string(remote_id);
        item.expected_token =
            query<std::optional<std::string>>("SELECT sync_token FROM folders WHERE id=?1", {folder.id});
        auto applied = store::apply_remote_mail_delta(store(), clock, folder.account_id, std::span(&item, 1),
                                                      store::MailDeltaMode::Commit);
        EXPECT_TRUE(applied);
        const LocalId id(query<std::int64_t>("SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2",
                                             {folder.account_id, std::string(remote_id)}));
        auto row = store::get_message_row(store(), id);
        EXPECT_TRUE(row);
        if (row) {
            auto stored = sync::store_message_body(store(), *row,
                                                   {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
            EXPECT_TRUE(stored);
        }
        return id;
    }

    template <class T>
    T query(std::string_view sql, std::initializer_list<store::SqlParam> params) {
        auto value = store::read_with(store(), [&](sqlite3& db) -> std::expected<T, store::StoreError> {
            auto read = store::query_value<T>(db, sql, params);
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return *read;
        });
        EXPECT_TRUE(value) << sql;
        return value.value_or(T{});
    }

    // A file in a folder of the test, recorded as chosen in the file dialog unless `chosen` is false.
    std::filesystem::path user_file(std::string_view name, std::string_view bytes, bool chosen = true) {
        const auto path = files.path() / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (chosen) MailServices::chosen->add(path);
        return path;
    }

    std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
    std::optional<Dispatcher> dispatcher;
    TempDir files;
};

// "\"<id>\"": a LocalId as the page writes it.
inline std::string quoted(LocalId id) {
    return "\"" + std::to_string(id.value()) + "\"";
}

// The frame's refusal of an argument.
inline Answer bad_argument(std::string_view command, std::string_view key, std::string_view detail) {
    return rejected_text("invalid args `" + std::string(key) + "` for command `\\\"" + std::string(command) +
                         "\\\"`: " + std::string(detail));
}

}  // namespace quillpost::ipc::testing
