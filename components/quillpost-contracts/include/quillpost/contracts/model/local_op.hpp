#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

// What a queued local change does. The store keeps the kind as its quoted JSON text.
enum class LocalOpKind {
    SetFlags,
    SetKeywords,
    Move,
    Copy,
    Delete,
    CreateDraft,
    UpdateDraft,
    Send,
    CreateFolder,
    RenameFolder,
    DeleteFolder,
    EmptyTrash,
    UpsertEvent,
    DeleteEvent,
    UpsertContact,
    DeleteContact,
    UpsertTask,
    DeleteTask,
    SetOof,
};
QUILLPOST_ENUM(LocalOpKind, SetFlags, SetKeywords, Move, Copy, Delete, CreateDraft, UpdateDraft, Send, CreateFolder,
               RenameFolder, DeleteFolder, EmptyTrash, UpsertEvent, DeleteEvent, UpsertContact, DeleteContact,
               UpsertTask, DeleteTask, SetOof)
QUILLPOST_MODULE(LocalOpKind, "quillpost_contracts::model")

enum class LocalOpState { Pending, InFlight, Done, Failed };
QUILLPOST_ENUM(LocalOpState, Pending, InFlight, Done, Failed)
QUILLPOST_MODULE(LocalOpState, "quillpost_contracts::model")

// One local change awaiting replay to the server. Replay follows ascending `id` within an account.
struct LocalOp {
    LocalId id;
    LocalId account_id;
    LocalOpKind kind{};
    // Shaped by `kind`; the store's payload records define it.
    JsonValue payload;
    LocalOpState state{};
    std::uint32_t attempts = 0;
    DateTime created_at;
    friend bool operator==(const LocalOp&, const LocalOp&) = default;
};
QUILLPOST_RECORD(LocalOp, (id, account_id, kind, payload, state, attempts, created_at))
QUILLPOST_MODULE(LocalOp, "quillpost_contracts::model")

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct RecordTraits<LocalOp> {
    static constexpr std::array<std::string_view, 1> explicit_definitions{"payload"};
};

template <>
struct EnumTraits<LocalOpState> {
    static constexpr std::array<std::string_view, 4> store_names{"pending", "inflight", "done", "failed"};
};

}  // namespace quillpost::contracts::json
