// Commands that exist under their final names and arguments before their features do: each reads its arguments as
// it will then, and answers that it is not available, touching nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::JsonValue;
using contracts::LocalId;

// Answers the refusal `Text` once the arguments `A...` have read.
template <class T, const contracts::Text& Refusal, class... A>
CommandTask<T> not_available(CommandCall, A...) {
    // The refusal is built as a provider's Unsupported error and then converted, so it takes the
    // same route to a CoreError as a failed provider call. There is no await: the task answers as
    // soon as it runs. `Refusal` is a reference template parameter, so the text must be an object
    // with static storage duration.
    co_return std::unexpected(
        contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::Unsupported{Refusal})));
}

}  // namespace

// These names fill their slots like working commands. A real handler for one of them can only be
// added once its line here is gone, because the registry refuses a name that is already taken.
bool register_unavailable_commands(CommandRegistry& registry) {
    using std::vector;
    // The first template argument is the result type, the second the refusal text, and the rest
    // are the command's arguments in order. The whole "rules." group shares one text.
    bool ok =
        add_typed<"rules.list", not_available<vector<JsonValue>, texts::kUnavailableRulesList, LocalId>>(registry);
    ok = add_typed<"rules.save", not_available<void, texts::kUnavailableRulesList, JsonValue>>(registry) && ok;
    ok = add_typed<"rules.delete", not_available<void, texts::kUnavailableRulesList, LocalId>>(registry) && ok;
    // Two LocalId arguments of equal type: only their position tells them apart.
    ok = add_typed<"rules.run_now", not_available<void, texts::kUnavailableRulesList, LocalId, LocalId>>(registry) &&
         ok;
    // With no types after the text the pack `A...` is empty, so the command takes no arguments.
    ok = add_typed<"quicksteps.list", not_available<vector<JsonValue>, texts::kUnavailableQuickstepsList>>(registry) &&
         ok;
    ok =
        add_typed<"quicksteps.save", not_available<void, texts::kUnavailableQuickstepsList, JsonValue>>(registry) && ok;
    ok = add_typed<"quicksteps.run", not_available<void, texts::kUnavailableQuickstepsList, LocalId, vector<LocalId>>>(
             registry) &&
         ok;
    ok = add_typed<"categories.list", not_available<vector<contracts::Category>, texts::kUnavailableCategoriesList>>(
             registry) &&
         ok;
    ok = add_typed<"categories.save", not_available<void, texts::kUnavailableCategoriesList, contracts::Category>>(
             registry) &&
         ok;
    ok = add_typed<"categories.delete", not_available<void, texts::kUnavailableCategoriesList, LocalId>>(registry) &&
         ok;
    // std::optional makes the id one that may be left out, unlike the plain LocalId of the
    // commands above.
    ok = add_typed<"ossearch.rebuild", not_available<void, texts::kUnavailableOssearchRebuild, std::optional<LocalId>>>(
             registry) &&
         ok;
    // Shares the text of the rebuild command, but has a result type of its own.
    ok = add_typed<"ossearch.status", not_available<OsSearchStatus, texts::kUnavailableOssearchRebuild>>(registry) && ok;
    ok = add_typed<"app.reveal_log", not_available<void, texts::kUnavailableAppRevealLog>>(registry) && ok;
    ok =
        add_typed<"accounts.oauth_start",
                  not_available<JsonValue, texts::kUnavailableAccountsOauthStart, contracts::AccountKind, std::string>>(
            registry) &&
        ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
