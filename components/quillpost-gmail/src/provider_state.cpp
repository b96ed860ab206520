/*
 * Keeps sync checkpoints in the store under tokens derived from their content, and converts
 * receipts and mail checkpoints to and from JSON. Saving hashes the canonical JSON into a token
 * and writes the checkpoint together with the one the caller came from; loading looks the token up
 * in that map, then under a second key used when the pair was too large. Nothing is remembered
 * between calls outside the store passed in. Readers refuse a value of the wrong shape instead of
 * returning part of it.
 */
#include "provider_state.hpp"

#include <algorithm>
#include <limits>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError state_protocol(contracts::Text text) {
    return ProviderError::Protocol{text};
}

// Three prefix characters and 64 digits make 67. Checked before the map is searched, so a member
// name such as "previous" can never be used as a token.
bool state_token_form(std::string_view token) {
    if (token.size() != kGoogleTokenSize || !token.starts_with(kGoogleTokenPrefix)) return false;
    const auto digits = token.substr(kGoogleTokenPrefix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return contracts::text::hex_digit_value(c) >= 0; });
}

// The scope is hashed, so the key has a fixed length whatever the scope contains: 12 characters
// and 64 digits give 76.
std::string state_checkpoint_key(std::string_view scope) {
    return "checkpoints:" + google_digest(scope);
}
// Nine characters longer than the main key, so it cannot collide with the main key of any scope.
std::string state_previous_key(std::string_view scope) {
    return state_checkpoint_key(scope) + ":previous";
}
// Names no token (a token has 67 characters).
constexpr std::string_view kStatePreviousMember = "previous";

// The set yields its ids in sorted order, so equal sets give equal arrays and therefore equal
// tokens.
JsonValue state_id_array(const std::set<std::string>& ids) {
    JsonValue::Array array;
    array.reserve(ids.size());
    for (const auto& id : ids) array.emplace_back(id);
    return array;
}

// An array of strings, or none.
std::optional<std::set<std::string>> state_id_set(const JsonValue& value) {
    const auto* array = value.if_array();
    if (array == nullptr) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& item : *array) {
        const auto* id = item.if_string();
        if (id == nullptr) return std::nullopt;
        // The hint makes insertion cheap for arrays written by state_id_array, which are sorted.
        // Unsorted or repeated ids still give a correct set, only more slowly.
        ids.insert(ids.end(), *id);
    }
    return ids;
}

// The outer optional tells whether the member is acceptable, the inner one whether it has a value.
// For uint16_t, a missing or null member gives an engaged but empty result, 30 gives 30, and 70000
// gives none at the outer level.
template <class T>
std::optional<std::optional<T>> state_optional_integer(const JsonValue* member) {
    if (member == nullptr || member->is_null()) return std::optional<T>{};
    const auto* number = member->if_number();
    if (number == nullptr) return std::nullopt;
    if (const auto* unsigned_value = std::get_if<std::uint64_t>(&number->storage())) {
        if (*unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return std::optional<T>(static_cast<T>(*unsigned_value));
    }
    if (const auto* signed_value = std::get_if<std::int64_t>(&number->storage())) {
        // A number held as int64_t is accepted only for a signed T. The cast has no range check
        // and needs none for int64_t, the only signed type used here.
        if constexpr (std::is_signed_v<T>) return std::optional<T>(static_cast<T>(*signed_value));
    }
    return std::nullopt;
}

}  // namespace

std::string google_digest(std::string_view bytes) {
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(bytes));
}

// Tokens are digests of this text, so a change in how it is written would give unchanged
// checkpoints new tokens.
std::string google_canonical_json(const JsonValue& value) {
    // Objects keep their members in byte order of the names, so the writer's text is already the canonical one.
    return contracts::json::write_json(value);
}

// Success with an empty value happens only when no token was given. A given token yields either
// its checkpoint or an error, and save_google_checkpoint relies on that when it dereferences the
// result twice.
ProviderResult<std::optional<JsonValue>> load_google_checkpoint(GoogleProviderStateStore& store, std::string_view scope,
                                                                const std::optional<std::string>& token) {
    if (!token) return std::optional<JsonValue>{};
    if (!state_token_form(*token)) return std::unexpected(state_protocol(texts::kInvalidCheckpoint));
    auto stored = store.load_state(state_checkpoint_key(scope));
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored || (*stored)->if_object() == nullptr) {
        return std::unexpected(state_protocol(texts::kCheckpointMissing));
    }
    auto& map = *(*stored)->if_object();
    if (auto found = map.find(*token); found != map.end()) return std::optional<JsonValue>(std::move(found->second));
    // A previous checkpoint too large to share the value with the new one is kept under a key of its own.
    const auto named = map.find(kStatePreviousMember);
    // The second key is not cleared when a later pair fits into one value again, so what it holds
    // counts only while the map names this very token.
    if (named == map.end() || named->second.if_string() == nullptr || *named->second.if_string() != *token) {
        return std::unexpected(state_protocol(texts::kCheckpointMissing));
    }
    auto aside = store.load_state(state_previous_key(scope));
    if (!aside) return std::unexpected(std::move(aside.error()));
    const auto* found = *aside ? (*aside)->find(*token) : nullptr;
    if (found == nullptr) return std::unexpected(state_protocol(texts::kCheckpointMissing));
    return std::optional<JsonValue>(*found);
}

// Each save keeps the new checkpoint and the one it followed: saving B after A stores A and B, and
// saving C after B stores B and C, which drops A. Without a previous token the map holds the new
// one alone.
ProviderResult<std::string> save_google_checkpoint(GoogleProviderStateStore& store, std::string_view scope,
                                                   const std::optional<std::string>& previous,
                                                   const JsonValue& checkpoint) {
    const std::string token = std::string(kGoogleTokenPrefix) + google_digest(google_canonical_json(checkpoint));
    JsonValue::Object map{{token, checkpoint}};
    if (previous) {
        // Loaded before anything is written, so a previous token that cannot be resolved fails the
        // save and leaves the store as it was.
        auto earlier = load_google_checkpoint(store, scope, previous);
        if (!earlier) return std::unexpected(std::move(earlier.error()));
        // Equal tokens mean the checkpoint has not changed. One entry then serves as both the
        // previous and the new one, and it is written alone below.
        if (*previous != token) {
            JsonValue both(JsonValue::Object{{*previous, **earlier}, {token, checkpoint}});
            // Measures the whole pair as it would be stored, including both tokens and the JSON
            // punctuation. A size equal to the limit still fits.
            if (google_canonical_json(both).size() <= kGoogleStateValueLimit) {
                auto saved = store.save_state(state_checkpoint_key(scope), both);
                if (!saved) return std::unexpected(std::move(saved.error()));
                return token;
            }
            // Two checkpoints of a large folder (a rescan keeps the ids known before it beside those it found) may
            // not fit in one value: the previous one goes under a key of its own first, and the map names it.
            auto aside =
                store.save_state(state_previous_key(scope), JsonValue(JsonValue::Object{{*previous, **earlier}}));
            // Stopping here leaves the main value untouched. Should the later write fail instead,
            // the previous token can still be loaded; writing the map first could leave it naming
            // a checkpoint that was never stored.
            if (!aside) return std::unexpected(std::move(aside.error()));
            map.emplace(std::string(kStatePreviousMember), *previous);
        }
    }
    auto saved = store.save_state(state_checkpoint_key(scope), JsonValue(std::move(map)));
    if (!saved) return std::unexpected(std::move(saved.error()));
    return token;
}

// Needs no token and gives the union of the ids under both keys. A scope with nothing stored gives
// an empty set, not an error.
ProviderResult<std::set<std::string>> load_google_checkpointed_ids(GoogleProviderStateStore& store,
                                                                   std::string_view scope) {
    auto stored = store.load_state(state_checkpoint_key(scope));
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::set<std::string> ids;
    const auto* map = *stored ? (*stored)->if_object() : nullptr;
    if (map == nullptr) return ids;
    const auto add_ids = [&ids](const JsonValue::Object& checkpoints) {
        for (const auto& [token, checkpoint] : checkpoints) {
            const auto* array = checkpoint.if_array();
            // Passes over anything that is not an array: the "previous" member, whose value is a
            // token string, and checkpoints stored as objects, such as those checkpoint_to_json
            // makes.
            if (array == nullptr) continue;
            for (const auto& id : *array) {
                if (const auto* text = id.if_string()) ids.insert(*text);
            }
        }
    };
    add_ids(*map);
    // The previous checkpoint, when it was too large to share the value, is kept under its own key.
    if (map->contains(std::string(kStatePreviousMember))) {
        auto aside = store.load_state(state_previous_key(scope));
        if (!aside) return std::unexpected(std::move(aside.error()));
        // A missing second value is tolerated and adds no ids, whereas loading by token treats it
        // as an error.
        if (const auto* previous = *aside ? (*aside)->if_object() : nullptr) add_ids(*previous);
    }
    return ids;
}

// The account id is written as a decimal string, the form the reader expects, and a missing
// revision as an explicit null.
JsonValue remote_ref_to_json(const contracts::RemoteRef& ref) {
    JsonValue::Object object;
    object.emplace("account_id", std::to_string(ref.account_id.value()));
    object.emplace("remote_id", ref.remote_id);
    object.emplace("remote_rev", ref.remote_rev ? JsonValue(*ref.remote_rev) : JsonValue());
    return object;
}

// A missing and a null revision both read as no revision, but one of another type makes the whole
// receipt invalid. The pending marker gives none because it has no account_id.
std::optional<contracts::RemoteRef> remote_ref_from_json(const JsonValue& value) {
    if (value.if_object() == nullptr) return std::nullopt;
    const auto* account = value.find("account_id");
    const auto* remote = value.find("remote_id");
    if (account == nullptr || remote == nullptr || remote->if_string() == nullptr) return std::nullopt;
    auto account_id = contracts::parse_local_id_value(*account);
    if (!account_id) return std::nullopt;
    contracts::RemoteRef ref{.account_id = *account_id, .remote_id = *remote->if_string(), .remote_rev = std::nullopt};
    if (const auto* revision = value.find("remote_rev"); revision != nullptr && !revision->is_null()) {
        if (revision->if_string() == nullptr) return std::nullopt;
        ref.remote_rev = *revision->if_string();
    }
    return ref;
}

contracts::RemoteRef remote_ref_new(contracts::LocalId account, std::string_view id,
                                    std::optional<std::string_view> revision) {
    return contracts::RemoteRef{.account_id = account,
                                .remote_id = std::string(id),
                                .remote_rev = revision ? std::optional<std::string>(*revision) : std::nullopt};
}

JsonValue google_pending_marker() {
    return JsonValue::Object{{"pending", true}};
}

// The result points into the caller's vector and is valid only while that vector is neither
// changed nor destroyed. Drafts without a message or without a string id are skipped.
const JsonValue* find_draft_by_message_id(const std::vector<JsonValue>& drafts, std::string_view message_id) {
    for (const auto& draft : drafts) {
        const auto* message = draft.find("message");
        if (message == nullptr) continue;
        const auto* id = message->find("id");
        if (id != nullptr && id->if_string() != nullptr && *id->if_string() == message_id) return &draft;
    }
    return nullptr;
}

// Writes every field, with null for an absent one, so equal checkpoints give the same text and
// token. A new field has to be added here and in checkpoint_from_json, or it is lost on the next
// load.
JsonValue checkpoint_to_json(const Checkpoint& checkpoint) {
    JsonValue::Object object;
    object.emplace("after", checkpoint.after ? JsonValue(*checkpoint.after) : JsonValue());
    object.emplace("cutoff",
                   checkpoint.cutoff ? JsonValue(contracts::format_rfc3339(*checkpoint.cutoff)) : JsonValue());
    object.emplace("folder", checkpoint.folder);
    object.emplace("history", checkpoint.history);
    object.emplace("ids", state_id_array(checkpoint.ids));
    object.emplace("old_ids", state_id_array(checkpoint.old_ids));
    object.emplace("page", checkpoint.page ? JsonValue(*checkpoint.page) : JsonValue());
    object.emplace("scanning", checkpoint.scanning);
    object.emplace("window", checkpoint.window ? JsonValue(*checkpoint.window) : JsonValue());
    return object;
}

// Only folder, history and ids are required; the other members keep their defaults when absent.
// One member of the wrong type rejects the whole checkpoint, so a damaged value is never resumed
// in part.
std::optional<Checkpoint> checkpoint_from_json(const JsonValue& value) {
    if (value.if_object() == nullptr) return std::nullopt;
    Checkpoint checkpoint;
    const auto* folder = value.find("folder");
    const auto* history = value.find("history");
    const auto* ids = value.find("ids");
    if (folder == nullptr || folder->if_string() == nullptr || history == nullptr || history->if_string() == nullptr ||
        ids == nullptr) {
        return std::nullopt;
    }
    checkpoint.folder = *folder->if_string();
    checkpoint.history = *history->if_string();
    auto id_set = state_id_set(*ids);
    if (!id_set) return std::nullopt;
    checkpoint.ids = std::move(*id_set);
    auto window = state_optional_integer<std::uint16_t>(value.find("window"));
    auto after = state_optional_integer<std::int64_t>(value.find("after"));
    // Tests the outer optionals only: an absent window or after is fine, a malformed one is not.
    if (!window || !after) return std::nullopt;
    checkpoint.window = *window;
    checkpoint.after = *after;
    if (const auto* page = value.find("page"); page != nullptr && !page->is_null()) {
        if (page->if_string() == nullptr) return std::nullopt;
        checkpoint.page = *page->if_string();
    }
    // Unlike page and cutoff, an explicit null is refused here and for old_ids, as the writer
    // never produces one for either.
    if (const auto* scanning = value.find("scanning"); scanning != nullptr) {
        if (scanning->if_bool() == nullptr) return std::nullopt;
        checkpoint.scanning = *scanning->if_bool();
    }
    if (const auto* old_ids = value.find("old_ids"); old_ids != nullptr) {
        auto old_set = state_id_set(*old_ids);
        if (!old_set) return std::nullopt;
        checkpoint.old_ids = std::move(*old_set);
    }
    if (const auto* cutoff = value.find("cutoff"); cutoff != nullptr && !cutoff->is_null()) {
        if (cutoff->if_string() == nullptr) return std::nullopt;
        auto parsed = contracts::parse_rfc3339(*cutoff->if_string());
        if (!parsed) return std::nullopt;
        checkpoint.cutoff = *parsed;
    }
    return checkpoint;
}

// The windows are compared as optionals: none matches none, but none against 30, or 30 against 60,
// drops the checkpoint. Ids gathered for one window are thus not carried over to another.
std::optional<Checkpoint> retain_matching_checkpoint(std::optional<Checkpoint> checkpoint, std::string_view folder,
                                                     std::optional<std::uint16_t> window) {
    if (!checkpoint || checkpoint->folder != folder || checkpoint->window != window) return std::nullopt;
    return checkpoint;
}

}  // namespace quillpost::gmail
