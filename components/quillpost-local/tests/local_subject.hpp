/*
 * Builds the surroundings in which the local provider is tested and offers them in two forms: as a
 * general contract subject and as a gtest fixture with short helpers. Setup makes a directory,
 * opens a store in it, then opens a provider on that store with a hand-driven clock, and each step
 * needs the one before. Mail goes in through the provider's import, while message ids are read
 * back from the store itself, so tests see what was really persisted.
 */
#pragma once
// A real store in a temporary folder with the local account and its provider, for the provider's tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "provider/contract_subject.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/local/local_provider.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::local::testing {

using contracts::DateTime;
using contracts::FolderRole;
using contracts::LocalId;
using contracts::RemoteRef;

// 2026-01-01T00:00:00Z, the moment the shared behaviours expect.
inline constexpr std::chrono::seconds kStart{1'767'225'600};

// Owns a directory for its lifetime. The random number in the name keeps test processes that run
// side by side out of each other's files.
class TempFolder {
  public:
    TempFolder() {
        auto& random = contracts::system_random();
        path_ = std::filesystem::temp_directory_path() / ("quillpost-local-test-" + std::to_string(random.next_u64()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports failure without throwing; an exception leaving this
        // destructor would end the process. A directory that can't be removed is simply left
        // behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time, possibly while the other owner still
    // uses it. Declaring these also suppresses the implicit moves.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Binary mode keeps line endings as they are on disk, which matters because tests compare sizes
// and whole contents with what the provider returns.
inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(QUILLPOST_LOCAL_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LocalSubject : public contracts::testing::ContractSubject {
  public:
    LocalSubject() : clock_(std::chrono::system_clock::time_point(kStart)) {
        auto opened = store::open_store(folder_.path());
        EXPECT_TRUE(opened.has_value());
        store_ = std::move(*opened);
        auto provider = open_local_provider(store_, clock_);
        EXPECT_TRUE(provider.has_value());
        provider_ = std::move(*provider);
    }

    LocalProvider& local() { return *provider_; }
    store::Store& store() { return *store_; }
    // Shares ownership, so a handle kept beyond the subject keeps the store alive after its
    // directory has been removed.
    std::shared_ptr<store::Store> store_handle() { return store_; }
    contracts::ManualClock& clock() { return clock_; }
    const std::filesystem::path& data_folder() const { return folder_.path(); }

    contracts::AccountProvider& provider() override { return *provider_; }
    LocalId account() const override { return provider_->account_id(); }
    RemoteRef folder(FolderRole role) override {
        const contracts::CancelToken none;
        const auto folders = provider_->list_folders(none);
        EXPECT_TRUE(folders.has_value());
        for (const auto& f : folders.value_or(std::vector<contracts::RemoteFolder>{}))
            if (f.role == role) return f.remote;
        // Non-fatal: the test continues with an empty reference, and later checks may fail as a
        // consequence.
        ADD_FAILURE() << "no folder of that role";
        return {};
    }
    // Local mail arrives by import.
    RemoteRef add_message(const RemoteRef& folder, std::string mime, DateTime received_at) override {
        // The fingerprint is taken from the very bytes being imported, since the provider refuses
        // a mismatch. may_exist keeps its default, so adding the same bytes to the same folder
        // twice gives one message.
        const contracts::MessageBytes bytes(std::move(mime));
        const contracts::ImportRequest request{bytes, contracts::Fingerprint::of(bytes.view()), received_at, {}, {}};
        auto imported = provider_->import_message(folder, request, contracts::CancelToken());
        EXPECT_TRUE(imported.has_value()) << contracts::provider_error_message(imported.error());
        return imported ? imported->remote() : RemoteRef{};
    }
    std::vector<std::string> messages_in(const RemoteRef& folder) override {
        auto stored = store::get_folder_by_remote_id(*store_, folder);
        EXPECT_TRUE(stored.has_value());
        auto records = store::list_folder_message_records(*store_, stored->id);
        EXPECT_TRUE(records.has_value());
        std::vector<std::string> ids;
        for (const auto& r : *records) ids.push_back(r.remote.remote_id);
        return ids;
    }
    // These two references are put together from fixed ids without asking the provider or the
    // store.
    RemoteRef calendar() override { return RemoteRef{account(), "calendar", std::nullopt}; }
    RemoteRef address_book() override { return RemoteRef{account(), "contacts", std::nullopt}; }

  private:
    // Declaration order matters: members are destroyed in reverse, so the provider goes first,
    // then the store and the clock, and the directory is removed last. The provider reads the
    // clock after construction, so the clock has to outlive it.
    TempFolder folder_;
    contracts::ManualClock clock_;
    std::shared_ptr<store::Store> store_;
    std::unique_ptr<LocalProvider> provider_;
};

// A fresh subject per test, with short names for what most tests touch.
class LocalProviderTest : public ::testing::Test {
  protected:
    LocalSubject subject_;
    LocalProvider& provider() { return subject_.local(); }
    store::Store& store() { return subject_.store(); }
    LocalId account() const { return subject_.account(); }
    RemoteRef folder(FolderRole role) { return subject_.folder(role); }
    RemoteRef ref(std::string remote_id) const { return RemoteRef{account(), std::move(remote_id), std::nullopt}; }
    // Keeps the id and shifts the account by one, for example account 1 to 2, so a valid id can be
    // presented under an account that isn't the provider's.
    RemoteRef foreign(std::string remote_id) const {
        return RemoteRef{LocalId(account().value() + 1), std::move(remote_id), std::nullopt};
    }
    const contracts::CancelToken none_;
};

}  // namespace quillpost::local::testing
