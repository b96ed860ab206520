#include "folder_actions/move_plan.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "mail/folder_names.hpp"
#include "mail/folders.hpp"
#include "mail/mailbox.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError conflict() { return ProviderError::Conflict{}; }
ProviderError permission_denied() { return ProviderError::Auth{contracts::AuthReason::PermissionDenied}; }

const contracts::RemoteFolder* listed(const std::vector<contracts::RemoteFolder>& folders, std::string_view remote_id) {
    const auto it = std::ranges::find_if(
        folders, [&](const contracts::RemoteFolder& folder) { return folder.remote.remote_id == remote_id; });
    return it == folders.end() ? nullptr : &*it;
}

// 32 lower-case hexadecimal digits of 128 random bits.
std::string random_suffix(contracts::RandomSource& random) {
    std::array<std::byte, 16> bits{};
    random.fill(bits);
    std::string out;
    out.reserve(32);
    for (const std::byte b : bits) {
        constexpr std::string_view kDigits = "0123456789abcdef";
        out += kDigits[static_cast<unsigned>(b) >> 4];
        out += kDigits[static_cast<unsigned>(b) & 15];
    }
    return out;
}

// Whether a version 1 target is the source's own last component directly in the Trash, or that name followed by
// the marker and 32 lower-case hexadecimal digits.
bool is_trash_target(const MovePlan& plan) {
    const std::string_view target = plan.target;
    if (!lies_below(target, plan.trash, plan.delimiter)) return false;
    const std::string_view name = target.substr(plan.trash.size() + plan.delimiter.size());
    const std::string_view own = last_component(plan.source, plan.delimiter);
    if (!name.starts_with(own)) return false;
    const std::string_view rest = name.substr(own.size());
    if (rest.empty()) return true;
    if (!rest.starts_with(kMovePlanMarker)) return false;
    const std::string_view digits = rest.substr(kMovePlanMarker.size());
    return digits.size() == 32 && std::ranges::all_of(digits, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The witness's name after the move: the target, then what followed the source in its name before.
std::string witness_target(const MovePlan& plan, std::string_view before) {
    return plan.target + std::string(before.substr(plan.source.size()));
}

const std::string* string_of(const contracts::JsonValue::Object& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : std::get_if<std::string>(&it->second.storage());
}

std::optional<std::uint64_t> unsigned_of(const contracts::JsonValue& value) {
    const auto* number = std::get_if<contracts::JsonNumber>(&value.storage());
    if (!number) return std::nullopt;
    const auto* unsigned_value = std::get_if<std::uint64_t>(&number->storage());
    if (!unsigned_value) return std::nullopt;
    return *unsigned_value;
}

// The folder named `remote_id` selected, answering its UIDVALIDITY.
[[nodiscard]] ProviderResult<std::uint32_t> validity_of(const ImapAccount& account, std::string_view remote_id,
                                                        const contracts::CancelToken& cancel) {
    auto selected = open_selected_folder(account, remote_id, cancel, SelectRefusal::FolderChange);
    if (!selected) return std::unexpected(selected.error());
    return selected->validity;
}

}  // namespace

bool lies_below(std::string_view name, std::string_view folder, std::string_view delimiter) {
    return !delimiter.empty() && name.starts_with(folder) && name.substr(folder.size()).starts_with(delimiter);
}

std::string_view last_component(std::string_view name, std::string_view delimiter) {
    if (delimiter.empty()) return name;
    const auto at = name.rfind(delimiter);
    return at == std::string_view::npos ? name : name.substr(at + delimiter.size());
}

std::string write_move_plan(const MovePlan& plan) {
    namespace json = contracts::json;
    std::string out = "{\"version\":" + std::to_string(plan.version) + ",\"source\":";
    json::write_json_to(out, plan.source);
    out += ",\"target\":";
    json::write_json_to(out, plan.target);
    out += ",\"trash\":";
    json::write_json_to(out, plan.trash);
    out += ",\"delimiter\":";
    json::write_json_to(out, plan.delimiter);
    out += ",\"witnesses\":[";
    for (std::size_t i = 0; i < plan.witnesses.size(); ++i) {
        const auto& witness = plan.witnesses[i];
        if (i > 0) out += ',';
        out += '[';
        json::write_json_to(out, witness.before);
        out += ',';
        json::write_json_to(out, witness.after);
        out += ',' + std::to_string(witness.validity) + ']';
    }
    out += "]}";
    return out;
}

std::optional<MovePlan> parse_move_plan(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::nullopt;
    const auto* object = value->if_object();
    if (!object) return std::nullopt;
    MovePlan plan;
    const auto version = object->find("version");
    const auto* source = string_of(*object, "source");
    const auto* target = string_of(*object, "target");
    const auto* trash = string_of(*object, "trash");
    const auto* delimiter = string_of(*object, "delimiter");
    const auto witnesses = object->find("witnesses");
    if (version == object->end() || !source || !target || !trash || !delimiter || witnesses == object->end()) {
        return std::nullopt;
    }
    const auto number = unsigned_of(version->second);
    const auto* list = witnesses->second.if_array();
    if (!number || *number > 1000 || !list) return std::nullopt;
    plan.version = static_cast<int>(*number);
    plan.source = *source;
    plan.target = *target;
    plan.trash = *trash;
    plan.delimiter = *delimiter;
    for (const auto& entry : *list) {
        const auto* triple = entry.if_array();
        if (!triple || triple->size() != 3) return std::nullopt;
        const auto* before = std::get_if<std::string>(&(*triple)[0].storage());
        const auto* after = std::get_if<std::string>(&(*triple)[1].storage());
        const auto validity = unsigned_of((*triple)[2]);
        if (!before || !after || !validity || *validity > 0xFFFFFFFFULL) return std::nullopt;
        plan.witnesses.push_back(MoveWitness{*before, *after, static_cast<std::uint32_t>(*validity)});
    }
    return plan;
}

ProviderResult<contracts::RemoteRef> imap_plan_folder_move(const ImapAccount& account,
                                                           const contracts::RemoteRef& folder,
                                                           const std::optional<std::string_view>& new_name,
                                                           const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    auto folders = imap_list_folders(account, cancel);
    if (!folders) return std::unexpected(folders.error());
    const auto* source = listed(*folders, folder.remote_id);
    if (!source) return std::unexpected(ProviderError(ProviderError::NotFound{}));
    if (source->role) return std::unexpected(permission_denied());
    auto delimiter = folder_delimiter(account, folder.remote_id, cancel);
    if (!delimiter) return std::unexpected(delimiter.error());

    MovePlan plan;
    plan.source = folder.remote_id;
    plan.delimiter = *delimiter;
    if (new_name) {
        const std::string_view name = *new_name;
        if (name.empty() || name.find(plan.delimiter) != std::string_view::npos || has_control_character(name)) {
            return std::unexpected(conflict());
        }
        plan.version = 2;
        const auto at = plan.source.rfind(plan.delimiter);
        if (at != std::string::npos) plan.target = plan.source.substr(0, at + plan.delimiter.size());
        plan.target += encode_folder_name(name);
    } else {
        const auto trash = std::ranges::find(*folders, contracts::FolderRole::Trash, &contracts::RemoteFolder::role);
        if (trash == folders->end()) {
            return std::unexpected(ProviderError(ProviderError::Unsupported{texts::kSynchronizeTrashFirst}));
        }
        plan.version = 1;
        plan.trash = trash->remote.remote_id;
        if (lies_below(plan.source, plan.trash, plan.delimiter)) return std::unexpected(conflict());
        // The folder keeps its own name in the Trash unless that name is taken there, listed or as the level of
        // a listed folder below it; then a unique name.
        plan.target = plan.trash + plan.delimiter + std::string(last_component(plan.source, plan.delimiter));
        const bool taken = std::ranges::any_of(*folders, [&plan](const contracts::RemoteFolder& f) {
            return f.remote.remote_id == plan.target || lies_below(f.remote.remote_id, plan.target, plan.delimiter);
        });
        if (taken) plan.target += std::string(kMovePlanMarker) + random_suffix(account.random());
    }
    if (listed(*folders, plan.target)) return std::unexpected(conflict());

    for (const auto& candidate : *folders) {
        const std::string& name = candidate.remote.remote_id;
        if (name != plan.source && !lies_below(name, plan.source, plan.delimiter)) continue;
        if (candidate.role) return std::unexpected(permission_denied());
        auto validity = validity_of(account, name, cancel);
        if (!validity) return std::unexpected(validity.error());
        plan.witnesses.push_back(MoveWitness{name, witness_target(plan, name), *validity});
    }
    contracts::RemoteRef prepared = folder;
    prepared.remote_rev = write_move_plan(plan);
    return prepared;
}

ProviderResult<MovePlan> imap_move_plan(const ImapAccount& account, const contracts::RemoteRef& folder) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    if (!folder.remote_rev) return std::unexpected(conflict());
    auto plan = parse_move_plan(*folder.remote_rev);
    if (!plan) return std::unexpected(conflict());
    if ((plan->version != 1 && plan->version != 2) || plan->source != folder.remote_id || plan->delimiter.empty() ||
        plan->witnesses.empty()) {
        return std::unexpected(conflict());
    }
    const std::string& d = plan->delimiter;
    if (plan->version == 1) {
        if (!is_trash_target(*plan)) return std::unexpected(conflict());
    } else {
        const auto parent = [&d](const std::string& name) -> std::optional<std::string_view> {
            const auto at = name.rfind(d);
            if (at == std::string::npos) return std::nullopt;
            return std::string_view(name).substr(0, at);
        };
        if (parent(plan->source) != parent(plan->target)) return std::unexpected(conflict());
    }
    if (plan->target.empty() || has_control_character(plan->target)) return std::unexpected(conflict());
    const auto own = std::ranges::find_if(plan->witnesses, [&](const MoveWitness& w) {
        return w.before == plan->source && w.after == plan->target;
    });
    if (own == plan->witnesses.end()) return std::unexpected(conflict());
    for (auto it = own + 1; it != plan->witnesses.end(); ++it) {
        if (it->validity == 0 || !lies_below(it->before, plan->source, d) ||
            it->after != witness_target(*plan, it->before)) {
            return std::unexpected(conflict());
        }
    }
    return std::move(*plan);
}

ProviderResult<void> check_move_completed(const ImapAccount& account, const MovePlan& plan,
                                          const contracts::CancelToken& cancel) {
    auto folders = imap_list_folders(account, cancel);
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders) {
        const std::string& name = folder.remote.remote_id;
        if (name == plan.source || lies_below(name, plan.source, plan.delimiter)) return std::unexpected(conflict());
    }
    if (plan.version == 1) {
        const auto* trash = listed(*folders, plan.trash);
        if (!trash || trash->role != contracts::FolderRole::Trash) return std::unexpected(conflict());
    }
    for (const auto& witness : plan.witnesses) {
        const auto* moved = listed(*folders, witness.after);
        if (!moved) return std::unexpected(conflict());
        if (moved->role) return std::unexpected(permission_denied());
        auto validity = validity_of(account, witness.after, cancel);
        if (!validity) return std::unexpected(validity.error());
        if (*validity != witness.validity) return std::unexpected(conflict());
    }
    return {};
}

ProviderResult<contracts::FolderRelocation> imap_resume_folder_rename(const ImapAccount& account,
                                                                     const contracts::RemoteRef& folder,
                                                                     std::span<const contracts::RemoteRef> folders,
                                                                     std::span<const contracts::RemoteRef> messages,
                                                                     const contracts::CancelToken& cancel) {
    auto plan = imap_move_plan(account, folder);
    if (!plan) return std::unexpected(plan.error());
    if (auto completed = check_move_completed(account, *plan, cancel); !completed) {
        return std::unexpected(completed.error());
    }
    const auto witness_of = [&plan](std::string_view before) -> const MoveWitness* {
        const auto it = std::ranges::find(plan->witnesses, before, &MoveWitness::before);
        return it == plan->witnesses.end() ? nullptr : &*it;
    };
    contracts::FolderRelocation relocation;
    for (const auto& ref : folders) {
        if (auto checked = check_folder_ref(account, ref); !checked) return std::unexpected(checked.error());
        const auto* witness = witness_of(ref.remote_id);
        if (!witness) return std::unexpected(conflict());
        relocation.first.push_back({ref, contracts::RemoteRef{account.id(), witness->after, std::nullopt}});
    }
    for (const auto& ref : messages) {
        if (auto checked = check_folder_ref(account, ref); !checked) return std::unexpected(checked.error());
        auto message = decode_imap_ref(ref.remote_id);
        if (!message) return std::unexpected(message.error());
        const auto* witness = witness_of(message->mailbox);
        if (!witness || witness->validity != message->validity) return std::unexpected(conflict());
        relocation.second.push_back({ref, message_ref(account, witness->after, message->validity, message->uid)});
    }
    return relocation;
}

}  // namespace quillpost::imap
