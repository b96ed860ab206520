/*
 * Turns a checkpoint into JSON text and back; a text that cannot be read gives no value and no
 * reason.
 */
#include "checkpoint.hpp"

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::dav {

std::string write_checkpoint(const Checkpoint& checkpoint) {
    return contracts::json::write_json(checkpoint);
}

std::optional<Checkpoint> read_checkpoint(std::string_view text) {
    auto read = contracts::json::read_json_text<Checkpoint>(text);
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace quillpost::dav
