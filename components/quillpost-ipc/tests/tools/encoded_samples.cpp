// Writes what the back end's encoders make of the records the page receives and sends, each with the schema of its
// description, for the page's JSON Schema validator (the page's tests run it): a record whose encoding and
// description disagree fails there.
//
//   ipc_encoded_samples <samples.json>
//
// Each command's result and each of its arguments is written once as its type's default value, a list with one
// default element, a nullable one with a value; the events' payloads the same; a few records with every optional
// part filled follow.

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue/bridge_modules.hpp"
#include "quillpost/catalogue/describe.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ipc/bindings_writer.hpp"
#include "quillpost/ipc/command_signatures.hpp"
#include "quillpost/ipc/events.hpp"

namespace {

namespace cat = quillpost::catalogue;
namespace c = quillpost::contracts;
namespace ipc = quillpost::ipc;

template <class T>
inline constexpr bool is_pair_v = false;
template <class A, class B>
inline constexpr bool is_pair_v<std::pair<A, B>> = true;
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector_v = false;
template <class T>
inline constexpr bool is_vector_v<std::vector<T>> = true;

class Samples {
  public:
    template <class T>
    void add(std::string_view where, const T& value) {
        // A record that holds a secret has no JSON form: the page sends it, the back end never writes it.
        if constexpr (!c::json::holds_secret<T>) add_written(where, value);
    }

    template <class T>
    void add_written(std::string_view where, const T& value) {
        auto description = cat::reference_to<T>(types_);
        if (!description) {
            std::cerr << where << ": " << description.error().text << "\n";
            failed_ = true;
            return;
        }
        auto json = c::json::write_page_json(value);
        if (!json) {
            std::cerr << where << ": " << json.error().text << "\n";
            failed_ = true;
            return;
        }
        if (!first_) out_ += ",\n";
        first_ = false;
        out_ += "{\"where\":" + c::json::write_json(c::JsonValue(std::string(where))) +
                ",\"schema\":" + ipc::json_schema_of(*description) + ",\"value\":" + *json + "}";
    }

    // A value with something in it: one element in a list, a value in a nullable.
    template <class T>
    void add_filled(std::string_view where) {
        if constexpr (std::is_void_v<T> || is_pair_v<T>) {
            return;
        } else if constexpr (is_optional_v<T>) {
            add(where, T(typename T::value_type{}));
        } else if constexpr (is_vector_v<T>) {
            add(where, T{typename T::value_type{}});
        } else {
            add(where, T{});
        }
    }

    [[nodiscard]] bool failed() const { return failed_; }
    [[nodiscard]] std::string text() const { return "[\n" + out_ + "\n]\n"; }

  private:
    cat::TypeCatalogue types_;
    std::string out_;
    bool first_ = true;
    bool failed_ = false;
};

template <class... A>
void add_arguments(Samples& samples, std::string_view command, ipc::ArgList<A...>) {
    (samples.add_filled<typename A::type>(std::string(command) + " " + std::string(A::name)), ...);
}

template <class... C>
void add_commands(Samples& samples, ipc::SignatureList<C...>) {
    ((add_arguments(samples, C::name, typename C::arguments{}),
      samples.add_filled<typename C::result::type>(std::string(C::name) + " result")),
     ...);
}

void add_filled_records(Samples& samples) {
    c::MessagePage page;
    c::MessageRow row;
    row.id = c::LocalId{42};
    row.subject = "Quarterly figures";
    page.rows.push_back(row);
    page.total = 1;
    samples.add("a message page with a row", page);

    quillpost::sync::SyncStatus status;
    status.account_id = c::LocalId{7};
    status.state = "syncing";
    status.detail = "Inbox";
    status.progress = 0.5;
    status.transfer = quillpost::sync::TransferStatus{1024, 512.0};
    status.warnings = std::vector<std::string>{"The server refused one folder."};
    samples.add("a sync status with every part", status);

    c::MailInvitation invitation;
    invitation.conflicts = std::vector<c::InvitationConflict>{c::InvitationConflict{}};
    invitation.conflict_count = 1;
    samples.add("an invitation with a conflict", invitation);

    ipc::OsSearchStatus index{3, 4, c::DateTime{}};
    samples.add("a search index status with its last run", index);

    ipc::JobProgressEvent progress;
    progress.state = c::JobState::Running;
    samples.add("a job's progress while it runs", progress);

    samples.add("an image mode", quillpost::core::ImageLoadMode::Automatic);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ipc_encoded_samples <samples.json>\n";
        return 2;
    }
    Samples samples;
    add_commands(samples, ipc::CommandSignatures{});
    samples.add_filled<c::StoreChanged>("store:changed");
    samples.add_filled<ipc::JobProgressEvent>("job:progress");
    samples.add_filled<ipc::SendResult>("send:result");
    samples.add_filled<ipc::SyncStatusEvent>("sync:status");
    samples.add_filled<ipc::AuthRequired>("account:auth_required");
    samples.add_filled<ipc::Notification>("notification");
    samples.add_filled<ipc::ReminderOpen>("reminder:open");
    samples.add_filled<ipc::OAuthCompleted>("account:oauth_completed");
    add_filled_records(samples);
    if (samples.failed()) return 1;
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << samples.text();
    return file ? 0 : 1;
}
