// Writes what the back end's encoders make of the records the page receives and sends, each with the schema of its
// description, for the page's JSON Schema validator (the page's tests run it): a record whose encoding and
// description disagree fails there.
//
//   ipc_encoded_samples <samples.json>
//
// Each command's result and each of its arguments is written once as its type's default value, a list with one
// default element, a nullable one with a value; the events' payloads the same; a few records with every optional
// part filled follow; then every variant of every enumeration those reach, through their fields, lists and
// alternatives, each as its own value.

#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "catalogue/bridge_modules.hpp"
#include "quillpost/catalogue/describe.hpp"
#include "quillpost/contracts/json/detail/meta.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ipc/bindings_writer.hpp"
#include "quillpost/ipc/command_signatures.hpp"
#include "quillpost/ipc/events.hpp"

namespace {

namespace cat = quillpost::catalogue;
namespace c = quillpost::contracts;
namespace ipc = quillpost::ipc;

// Each of these traits is false unless the specialisation under it matches, and it matches the
// exact type only: a const or reference type is not recognised. Whoever takes a type from an
// expression must strip both first, as `reach_fields` does.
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

// Collects the samples as one JSON array, together with the catalogue of types their descriptions
// mention. A failure is remembered and the run goes on, so one run prints the problems of all the
// samples it tries.
class Samples {
  public:
    // False for a record that holds a secret: it has no JSON form (the page sends it, the back end never writes it).
    template <class T>
    bool add(std::string_view where, const T& value) {
        // Decided at compile time, so the encoder is not even instantiated for a type that holds a
        // secret.
        if constexpr (c::json::holds_secret<T>) {
            return false;
        } else {
            // True tells the caller that the type has a JSON form. Whether encoding this value
            // worked is kept in `failed_`, which `main` checks before it writes the file.
            add_written(where, value);
            return true;
        }
    }

    template <class T>
    void add_written(std::string_view where, const T& value) {
        // Describing the type also enters it in `types_`, the catalogue `main` later walks to find
        // variants that were not sampled.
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
        // The separator is written only once both the description and the encoding have succeeded,
        // so a failed sample leaves no stray comma in the array.
        if (!first_) out_ += ",\n";
        first_ = false;
        // Only the label needs encoding as a JSON string here; the schema and the value are JSON
        // text already and go in as they are.
        out_ += "{\"where\":" + c::json::write_json(c::JsonValue(std::string(where))) +
                ",\"schema\":" + ipc::json_schema_of(*description) + ",\"value\":" + *json + "}";
    }

    // A value with something in it: one element in a list, a value in a nullable.
    template <class T>
    void add_filled(std::string_view where) {
        // Void is the result of a command that returns nothing, so there is no value to write; a
        // bare pair is passed over too.
        if constexpr (std::is_void_v<T> || is_pair_v<T>) {
            return;
        } else if constexpr (is_optional_v<T>) {
            // A default optional would be empty and would only test null, so the inner value is
            // built explicitly. Only this outer layer is filled: a list inside an optional stays
            // empty.
            add(where, T(typename T::value_type{}));
        } else if constexpr (is_vector_v<T>) {
            // The braces matter: they make a list of one element. With parentheses and a numeric
            // element, the zero would be taken as a length and the list would be empty.
            add(where, T{typename T::value_type{}});
        } else {
            add(where, T{});
        }
    }

    [[nodiscard]] bool failed() const { return failed_; }
    // Grows with every sample added, so it is complete only after the last one, the sweep's
    // included.
    [[nodiscard]] const cat::TypeCatalogue& types() const { return types_; }
    [[nodiscard]] std::string text() const { return "[\n" + out_ + "\n]\n"; }

  private:
    cat::TypeCatalogue types_;
    std::string out_;
    bool first_ = true;
    bool failed_ = false;
};

namespace jd = c::json::detail;

template <class T>
inline constexpr bool is_std_set_v = false;
template <class T, class C, class A>
inline constexpr bool is_std_set_v<std::set<T, C, A>> = true;

// Every enumeration reached from a type, each variant written once: a unit enumeration's enumerators, and each
// alternative of an enumeration with data (its fields followed in turn).
class EnumSweep {
  public:
    // Keeps a reference only, so the samples must outlive the sweep. What it writes lands in the
    // same array as the other samples.
    explicit EnumSweep(Samples& samples) : samples_(samples) {}

    template <class T>
    void reach() {
        // The walk ends at these types, as they lead to no enumeration. Free JSON ends here as
        // well, so its alternatives are never recorded and `main` has to leave it out of its
        // check.
        if constexpr (std::is_void_v<T> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                      std::is_same_v<T, c::DateTime> || std::is_same_v<T, c::RelaxedDateTime> ||
                      std::is_same_v<T, c::CalendarDate> || std::is_same_v<T, c::LocalId> ||
                      std::is_same_v<T, c::Fingerprint> || std::is_same_v<T, c::JsonValue>) {
            return;
        } else if constexpr (is_pair_v<T>) {
            // Containers are looked through without being recorded; only what they hold matters to
            // the walk.
            reach<typename T::first_type>();
            reach<typename T::second_type>();
        } else if constexpr (is_optional_v<T> || is_vector_v<T> || is_std_set_v<T>) {
            reach<typename T::value_type>();
        } else if constexpr (jd::is_map_v<T>) {
            reach<typename T::key_type>();
            reach<typename T::mapped_type>();
        } else {
            // Marked before its fields are followed, so a record that contains itself through a
            // list or an optional ends the walk instead of recursing forever. It also keeps a type
            // used by many commands from being written more than once.
            if (!seen_.insert(typeid(T).name()).second) return;
            // The names recorded in `written_` start with this one, and `main` looks them up by
            // the name in the catalogue; the two must be spelt alike or a sampled variant is
            // reported as missing.
            const std::string name(jd::type_name<T>());
            if constexpr (jd::is_enum_v<T>) {
                boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto D) {
                    if (samples_.add(name + "::" + D.name, D.value)) written_.insert(name + "::" + D.name);
                });
            } else if constexpr (jd::DataEnum<T>) {
                using Base = jd::variant_base_t<T>;
                // Goes by index rather than by type, so two alternatives of the same type would
                // still be told apart.
                boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<Base>>>([&](auto I) {
                    using A = std::variant_alternative_t<I, Base>;
                    // Both must be default constructible, because the value is first made whole
                    // and then switched to the alternative. One that is not gets no sample, but
                    // its fields are followed all the same.
                    if constexpr (std::is_default_constructible_v<T> && std::is_default_constructible_v<A>) {
                        T value{};
                        // The enumeration derives from its variant, and the cast reaches that base
                        // to replace the active alternative with a default one of index I.
                        static_cast<Base&>(value).template emplace<I>();
                        const std::string where = name + "::" + std::string(A::json_name);
                        if (samples_.add(where, value)) written_.insert(where);
                    }
                    // An alternative without data is neither a record nor a wrapper of one value,
                    // and nothing is followed from it.
                    if constexpr (jd::is_record_v<A>) {
                        reach_fields<A>();
                    } else if constexpr (jd::NewtypeAlternative<A>) {
                        reach<std::remove_cvref_t<decltype(A::value)>>();
                    }
                });
            } else if constexpr (jd::is_record_v<T>) {
                // The record itself is not written here, only searched for enumerations.
                reach_fields<T>();
            }
        }
    }

    // "Name::variant" of every variant written.
    [[nodiscard]] const std::set<std::string>& written() const { return written_; }

  private:
    template <class R>
    void reach_fields() {
        // Nothing is constructed: the expression only names the member's type. It comes out as a
        // const reference, which has to be stripped for the type tests in `reach` to match.
        boost::mp11::mp_for_each<jd::record_members_t<R>>(
            [&](auto D) { reach<std::remove_cvref_t<decltype(std::declval<const R&>().*D.pointer)>>(); });
    }

    Samples& samples_;
    std::set<std::string> seen_;
    std::set<std::string> written_;
};

// The list object is an empty-handed tag whose type lets the compiler deduce the arguments. They
// are visited from left to right, and a command without arguments expands to nothing.
template <class... A>
void reach_arguments(EnumSweep& sweep, ipc::ArgList<A...>) {
    (sweep.template reach<typename A::type>(), ...);
}

template <class... C>
void reach_commands(EnumSweep& sweep, ipc::SignatureList<C...>) {
    ((reach_arguments(sweep, typename C::arguments{}), sweep.template reach<typename C::result::type>()), ...);
}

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

// Records whose optional parts a default value would leave out. Counts are kept in step with their
// lists, such as a total of 1 for one row and a conflict count of 1 for one conflict.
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

    // This writes one value and brings the type into the catalogue, but only the sweep records
    // variants as written. The enumeration must therefore also be reachable from a command or an
    // event, or `main` reports its variants as missing.
    samples.add("an image mode", quillpost::core::ImageLoadMode::Automatic);
}

}  // namespace

// Exits with 2 on wrong usage, and with 1 when a variant has no sample, a sample could not be made
// or the file stream reports an error.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ipc_encoded_samples <samples.json>\n";
        return 2;
    }
    Samples samples;
    add_commands(samples, ipc::CommandSignatures{});
    samples.add_filled<c::StoreChanged>("store:changed");
    samples.add_filled<ipc::JobProgressEvent>("job:progress");
    samples.add_filled<ipc::SyncStatusEvent>("sync:status");
    samples.add_filled<ipc::Notification>("notification");
    samples.add_filled<ipc::ReminderOpen>("reminder:open");
    samples.add_filled<ipc::AuthRequired>("account:auth_required");
    samples.add_filled<ipc::OAuthCompleted>("account:oauth_completed");
    samples.add_filled<ipc::SendResult>("send:result");
    add_filled_records(samples);
    EnumSweep sweep(samples);
    reach_commands(sweep, ipc::CommandSignatures{});
    // The events are not part of the command signatures, so they are named by hand, here and in
    // the list of payloads above. A new event needs a line in both: one writes its payload, the
    // other the variants it can reach.
    sweep.reach<c::StoreChanged>();
    sweep.reach<ipc::JobProgressEvent>();
    sweep.reach<ipc::SyncStatusEvent>();
    sweep.reach<ipc::Notification>();
    sweep.reach<ipc::ReminderOpen>();
    sweep.reach<ipc::AuthRequired>();
    sweep.reach<ipc::OAuthCompleted>();
    sweep.reach<ipc::SendResult>();
    // Every variant the descriptions offer the page was written, but for free JSON and the secret credentials.
    std::size_t missing = 0;
    for (const auto& [identity, record] : samples.types().records()) {
        // A catalogue entry may have no definition, and one that is not an enumeration gives null
        // as well; neither has variants to check.
        const auto* enumeration = record.definition ? record.definition->as<cat::EnumDefinition>() : nullptr;
        if (!enumeration || identity == "quillpost_contracts::model::JsonValue" ||
            identity == "quillpost_contracts::support::Credentials")
            continue;
        for (const auto& variant : enumeration->variants) {
            if (variant.skip || sweep.written().contains(record.name + "::" + variant.name)) continue;
            std::cerr << "no sample of " << identity << "::" << variant.name << "\n";
            ++missing;
        }
    }
    // An empty set means the sweep found nothing at all, which must not pass as nothing missing.
    if (missing > 0 || sweep.written().empty()) return 1;
    if (samples.failed()) return 1;
    // Opened only after the checks, so a run that fails them leaves an earlier samples file
    // untouched.
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << samples.text();
    return file ? 0 : 1;
}
