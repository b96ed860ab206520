// Commands that exist under their final names and arguments before their features do: each reads its arguments as
// it will then, and answers that it is not available, touching nothing.

#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

// Reads one argument; the frame's error when it does not read.
using ArgumentReader = std::optional<FrameError> (*)(const CommandCall&, std::string_view);

template <class T>
std::optional<FrameError> read_required(const CommandCall& call, std::string_view key) {
    auto read = call.arg<T>(key);
    if (!read) return std::move(read.error());
    return std::nullopt;
}

template <class T>
std::optional<FrameError> read_optional(const CommandCall& call, std::string_view key) {
    auto read = call.optional_arg<T>(key);
    if (!read) return std::move(read.error());
    return std::nullopt;
}

struct Argument {
    std::string_view key;
    ArgumentReader read;
};

struct Unavailable {
    std::string_view name;
    std::string_view text;
    std::vector<Argument> arguments;
};

const std::vector<Unavailable>& unavailable_commands() {
    static const std::vector<Unavailable> table{
        {"rules.list", texts::kUnavailableRulesList, {{"accountId", read_required<LocalId>}}},
        {"rules.save", texts::kUnavailableRulesSave, {{"rule", read_required<contracts::JsonValue>}}},
        {"rules.delete", texts::kUnavailableRulesDelete, {{"id", read_required<LocalId>}}},
        {"rules.run_now",
         texts::kUnavailableRulesRunNow,
         {{"ruleId", read_required<LocalId>}, {"folderId", read_required<LocalId>}}},
        {"quicksteps.list", texts::kUnavailableQuickstepsList, {}},
        {"quicksteps.save", texts::kUnavailableQuickstepsSave, {{"qs", read_required<contracts::JsonValue>}}},
        {"quicksteps.run",
         texts::kUnavailableQuickstepsRun,
         {{"qsId", read_required<LocalId>}, {"messageIds", read_required<std::vector<LocalId>>}}},
        {"categories.list", texts::kUnavailableCategoriesList, {}},
        {"categories.save", texts::kUnavailableCategoriesSave, {{"category", read_required<contracts::Category>}}},
        {"categories.delete", texts::kUnavailableCategoriesDelete, {{"id", read_required<LocalId>}}},
        {"ossearch.rebuild", texts::kUnavailableOssearchRebuild, {{"accountId", read_optional<LocalId>}}},
        {"ossearch.status", texts::kUnavailableOssearchStatus, {}},
        {"app.reveal_log", texts::kUnavailableAppRevealLog, {}},
        {"accounts.oauth_start",
         texts::kUnavailableAccountsOauthStart,
         {{"kind", read_required<contracts::AccountKind>}, {"email", read_required<std::string>}}},
    };
    return table;
}

TaskCommand refusal(const Unavailable& entry) {
    return [&entry](CommandCall call) -> rt::Awaitable<Answer> {
        for (const auto& argument : entry.arguments)
            if (auto failed = argument.read(call, argument.key)) co_return reject(*failed);
        co_return reject(contracts::core_error_from_provider(
            contracts::ProviderError(contracts::ProviderError::Unsupported{std::string(entry.text)})));
    };
}

}  // namespace

bool register_unavailable_commands(CommandRegistry& registry) {
    bool ok = true;
    for (const auto& entry : unavailable_commands()) ok = registry.add_task(entry.name, refusal(entry)) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
