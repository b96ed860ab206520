#pragma once
// Receiving store changes from a coroutine without blocking a thread. Brings in Boost.Asio: include it only where
// changes are awaited.

#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::store {

// The receiver's next event, waiting for the next publication when it has read everything. Dropping the receiver
// while a coroutine waits on it abandons that wait.
inline boost::asio::awaitable<ChangeEvent> next_store_change(ChangeReceiver& receiver) {
    for (;;) {
        if (auto event = receiver.try_next()) co_return std::move(*event);
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [&receiver](auto handler) {
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                receiver.notify_once([held] {
                    auto executor = boost::asio::get_associated_executor(*held);
                    boost::asio::post(executor, std::move(*held));
                });
            },
            boost::asio::use_awaitable);
    }
}

}  // namespace quillpost::store
