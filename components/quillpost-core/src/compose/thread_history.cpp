/*
 * Three read operations share one shape here: a closure makes a single store call, to_core turns
 * its result into the Core's error type, and Core::run_storage is awaited for the answer. The
 * arguments reach the store as they came, with no range check on the cursor, the page size or the
 * ids. Nothing is kept between calls, so they may be made in any order.
 */
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/outbound/send_queue.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<std::vector<contracts::MessageRow>, CoreError>> thread_history(const Core& core,
                                                                                           LocalId message_id) {
    // The id is captured by value, so the closure owns what it needs once it is moved into
    // run_storage.
    auto work = [message_id](store::Store& store) {
        return to_core(store::list_thread_message_rows(store, message_id));
    };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<std::vector<store::SendResultRow>, CoreError>> page_send_results(const Core& core,
                                                                                             std::int64_t cursor,
                                                                                             std::uint32_t page_size) {
    auto work = [cursor, page_size](store::Store& store) {
        return to_core(store::page_send_results(store, cursor, page_size));
    };
    co_return co_await core.run_storage(std::move(work));
}

// The answer has two layers: a CoreError for a failed read, and an optional that may be empty
// although the read succeeded. Test both before using the row.
rt::Awaitable<std::expected<std::optional<store::SendResultRow>, CoreError>> get_send_result(const Core& core,
                                                                                             LocalId operation_id) {
    auto work = [operation_id](store::Store& store) { return to_core(store::get_send_result(store, operation_id)); };
    co_return co_await core.run_storage(std::move(work));
}

}  // namespace quillpost::core
