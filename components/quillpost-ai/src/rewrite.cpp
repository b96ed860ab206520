/*
 * Runs one rewrite from user input to checked text. It takes a request permit, validates the
 * input, confirms that the model is enabled, verified and on disk, obtains a running server and
 * exchanges one chat with it. The reply passes through JSON reading and the fact check before it
 * is returned. Each step ends the coroutine with its own error, so the cheap checks come before
 * the costly server start.
 */
#include "quillpost/ai/rewrite.hpp"

#include <system_error>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"

namespace quillpost::ai {

using contracts::CoreError;
using contracts::protocol_core_error;

contracts::runtime::Awaitable<std::expected<RewriteResult, CoreError>> rewrite_with_ai(
    RewriteInput input, std::shared_ptr<AiState> ai, std::shared_ptr<AiRuntime> runtime) {
    auto permit = co_await take_request_permit(*runtime);
    if (!permit) co_return std::unexpected(permit.error());
    auto instruction = select_rewrite_preset(input);
    if (!instruction) co_return std::unexpected(instruction.error());

    // A copy of the state at this moment. The steps below can suspend for a long time, which is
    // why the choice is read again at the end.
    const auto status = ai->snapshot();
    if (status.choice != contracts::AiChoice::Enabled || status.phase != contracts::AiPhase::ModelsReady) {
        co_return std::unexpected(protocol_core_error(texts::kActivateFirst));
    }
    const contracts::AiDownload* download = nullptr;
    for (const auto& d : status.downloads) {
        if (d.id == status.language_model_id && d.verified) {
            download = &d;
            break;
        }
    }
    if (download == nullptr) co_return std::unexpected(protocol_core_error(texts::kModelNotVerified));
    const auto model_path = runtime->data_dir() / "models" / download->filename;
    // The error_code overload does not throw, so an unreadable path is reported as a missing
    // model.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(model_path, ec)) {
        co_return std::unexpected(protocol_core_error(texts::kModelMissing));
    }

    auto endpoint = co_await ensure_local_llm(runtime, model_path, status.hardware.tier);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    auto body = rewrite_request_body(input, *instruction);
    auto content = co_await exchange_chat(*runtime, *endpoint, std::move(body), ChatCaller::Rewrite);
    if (!content) co_return std::unexpected(content.error());
    auto rewrite = read_rewrite_json(*content);
    if (!rewrite) co_return std::unexpected(rewrite.error());
    if (auto checked = check_rewrite_facts(input.selection, rewrite->text); !checked) {
        co_return std::unexpected(checked.error());
    }
    // The user may have switched AI off while the server was loading or answering; the finished
    // text is then dropped.
    if (ai->snapshot().choice != contracts::AiChoice::Enabled) {
        co_return std::unexpected(protocol_core_error(texts::kDisabledDuringRewrite));
    }
    // Compared before the text is moved into the result.
    const bool changed = rewrite->text != input.selection;
    co_return RewriteResult{std::move(rewrite->text), changed};
}

}  // namespace quillpost::ai
