/*
 * Finds the catalogue id behind an error's message text, together with the values that were filled
 * into it. The catalogue is split once into plain texts, looked up by hash, and templates with
 * "{}" places, tried one after another. error_key asks the plain texts first and then takes the
 * first template that fits; error_key_json wraps it for errors in JSON form and writes "null"
 * whenever no key can be given.
 */
#include "quillpost/ipc/error_keys.hpp"

#include <algorithm>
#include <unordered_map>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "text_catalogue.hpp"

namespace quillpost::ipc {

namespace {

constexpr std::string_view kPlace = "{}";

struct Template {
    std::string_view id;
    std::vector<std::string_view> pieces;  // the literal text around the places: one more than the places
};

// Holds views, not copies, so the catalogue's texts and ids must outlive it.
struct Index {
    std::unordered_map<std::string_view, std::string_view> exact;  // text → the first id that has it
    std::vector<Template> templates;                                // in id order
};

// Built on the first call and kept as a function-local static, whose initialisation the language
// runs once even when threads race for it.
const Index& index() {
    static const Index built = [] {
        Index index;
        for (const auto& entry : catalogued_texts()) {
            if (entry.text.find(kPlace) == std::string_view::npos) {
                index.exact.try_emplace(entry.text, entry.id);
                continue;
            }
            Template item{entry.id, {}};
            std::string_view rest = entry.text;
            // Cuts the text at each place: "Folder {} has {} items" gives "Folder ", " has " and "
            // items". A place at either end yields an empty piece, which keeps the count right.
            for (auto at = rest.find(kPlace); at != std::string_view::npos; at = rest.find(kPlace)) {
                item.pieces.push_back(rest.substr(0, at));
                rest.remove_prefix(at + kPlace.size());
            }
            item.pieces.push_back(rest);
            // A text that is nothing but places would claim every message.
            const bool has_words =
                std::ranges::any_of(item.pieces, [](std::string_view piece) { return !piece.empty(); });
            if (has_words) index.templates.push_back(std::move(item));
        }
        return index;
    }();
    return built;
}

// The values of the places when `message` is the template filled in: each place takes the shortest text after
// which the next literal piece follows, the last piece ends the message.
std::optional<std::vector<std::string>> fill_of(const Template& item, std::string_view message) {
    // With the pieces "Folder ", " has " and " items", the message "Folder Work has 3 items" loses
    // its start, finds " has " at 4 and takes "Work", then drops the 6 characters of " items" from
    // "3 items" and takes "3".
    if (!message.starts_with(item.pieces.front())) return std::nullopt;
    message.remove_prefix(item.pieces.front().size());
    std::vector<std::string> args;
    for (std::size_t i = 1; i < item.pieces.size(); ++i) {
        const auto piece = item.pieces[i];
        if (i + 1 == item.pieces.size()) {
            // The last place takes everything up to the ending, even if the piece also occurs
            // earlier; an empty last piece takes the whole rest.
            if (!message.ends_with(piece)) return std::nullopt;
            args.emplace_back(message.substr(0, message.size() - piece.size()));
            return args;
        }
        // Two places side by side have an empty piece between them: the first gets an empty string
        // and the text goes to the later one. A choice made here is never revisited.
        const auto at = piece.empty() ? 0 : message.find(piece);
        if (at == std::string_view::npos) return std::nullopt;
        args.emplace_back(message.substr(0, at));
        message.remove_prefix(at + piece.size());
    }
    return args;
}

}  // namespace

std::optional<ErrorKey> error_key(const contracts::CoreError& error) {
    const auto& built = index();
    // The key joins the error's own code and the catalogue id with a dot, so one text under two
    // codes gives two keys.
    const auto key = [&](std::string_view id) { return error.code + "." + std::string(id); };
    if (const auto found = built.exact.find(error.message); found != built.exact.end()) {
        return ErrorKey{key(found->second), {}};
    }
    // Order decides when several templates fit: the first in the list wins, even if a later one
    // has more literal text.
    for (const auto& item : built.templates) {
        if (auto args = fill_of(item, error.message)) return ErrorKey{key(item.id), std::move(*args)};
    }
    return std::nullopt;
}

std::string error_key_json(std::string_view error_json) {
    auto parsed = contracts::json::parse_json_value(error_json);
    if (!parsed) return "null";
    const auto* code = parsed->find("code");
    const auto* message = parsed->find("message");
    // Both members must be present and be strings; anything else counts as an error without a key,
    // not as a failure.
    if (code == nullptr || message == nullptr || code->if_string() == nullptr || message->if_string() == nullptr) {
        return "null";
    }
    auto found = error_key(contracts::CoreError{*code->if_string(), *message->if_string(), false});
    if (!found) return "null";
    contracts::JsonValue::Array args;
    // Each argument is written as a JSON string, numbers too: "3", not 3. Their order is that of
    // the places in the text.
    for (auto& arg : found->args) args.emplace_back(std::move(arg));
    return contracts::json::write_json(contracts::JsonValue(contracts::JsonValue::Object{
        {"args", contracts::JsonValue(std::move(args))}, {"key", contracts::JsonValue(std::move(found->key))}}));
}

}  // namespace quillpost::ipc
