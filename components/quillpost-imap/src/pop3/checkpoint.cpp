#include "pop3/checkpoint.hpp"

#include "pop3/inventory.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::imap {
namespace {

// The five fields of the walk, which the array form lists in this order.
struct WalkFields {
    std::string folder;
    std::string signature;
    std::optional<std::string> after;
    std::optional<std::uint16_t> days;
    std::optional<contracts::DateTime> cutoff;
};
QUILLPOST_RECORD(WalkFields, (folder, signature, after, days, cutoff))

struct ProgressFields {
    std::optional<std::string> prefix;
    std::optional<bool> rescan;
};
QUILLPOST_RECORD(ProgressFields, (prefix, rescan))

}  // namespace

std::optional<Pop3Checkpoint> read_pop3_checkpoint(std::string_view text) {
    if (text.size() > kPop3CheckpointTextLimit) return std::nullopt;
    auto walk = contracts::json::read_json_text<WalkFields>(text);
    if (!walk) return std::nullopt;
    Pop3Checkpoint checkpoint{std::move(walk->folder), std::move(walk->signature), std::move(walk->after),
                              walk->days, walk->cutoff, std::nullopt, false};
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '{') {
        auto progress = contracts::json::read_json_text<ProgressFields>(text);
        if (!progress) return std::nullopt;
        checkpoint.prefix = std::move(progress->prefix);
        checkpoint.rescan = progress->rescan.value_or(false);
    }
    return checkpoint;
}

contracts::ProviderResult<std::string> write_pop3_checkpoint(const Pop3Checkpoint& checkpoint) {
    std::string out = "{\"folder\":";
    append_json_string(out, checkpoint.folder);
    out += ",\"signature\":";
    append_json_string(out, checkpoint.signature);
    out += ",\"after\":";
    if (checkpoint.after) {
        append_json_string(out, *checkpoint.after);
    } else {
        out += "null";
    }
    out += ",\"days\":";
    out += checkpoint.days ? std::to_string(*checkpoint.days) : "null";
    out += ",\"cutoff\":";
    if (checkpoint.cutoff) {
        append_json_string(out, contracts::format_rfc3339(*checkpoint.cutoff));
    } else {
        out += "null";
    }
    if (checkpoint.after && checkpoint.prefix) {
        out += ",\"prefix\":";
        append_json_string(out, *checkpoint.prefix);
    }
    if (checkpoint.rescan) out += ",\"rescan\":true";
    out += "}";
    return out;
}

bool pop3_checkpoint_conflicts(const std::optional<Pop3Checkpoint>& checkpoint, const Pop3SyncWindow& window) {
    if (!checkpoint) return false;
    if (checkpoint->folder != "INBOX") return true;
    if (checkpoint->days != window.days) return true;
    if (checkpoint->cutoff.has_value() != window.cutoff.has_value()) return true;
    return checkpoint->cutoff && *window.cutoff < *checkpoint->cutoff;
}

}  // namespace quillpost::imap
