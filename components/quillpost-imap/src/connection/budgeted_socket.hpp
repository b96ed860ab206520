#pragma once
// The TCP socket under a mail stream, seen through a receive budget: when a budget is set, no read takes more than
// what is left of it (TLS records count with their overhead, since the TLS layer reads through here too), and a
// read with room once the budget is spent fails. Without a budget it is the socket itself.

#include <cstdint>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

namespace quillpost::imap {

class BudgetedSocket {
  public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

    // Both must outlive the wrapper.
    BudgetedSocket(boost::asio::ip::tcp::socket& socket, std::optional<std::uint64_t>& budget)
        : socket_(&socket), budget_(&budget) {}

    executor_type get_executor() noexcept { return socket_->get_executor(); }
    lowest_layer_type& lowest_layer() noexcept { return socket_->lowest_layer(); }
    const lowest_layer_type& lowest_layer() const noexcept { return socket_->lowest_layer(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [socket = socket_, budget = budget_](auto handler, const MutableBuffers& offered) {
                boost::asio::mutable_buffer room;
                for (auto it = boost::asio::buffer_sequence_begin(offered);
                     it != boost::asio::buffer_sequence_end(offered) && room.size() == 0; ++it) {
                    room = *it;
                }
                // Nothing to fill passes through at once, spent budget or not.
                if (!*budget || room.size() == 0) {
                    socket->async_read_some(offered, std::move(handler));
                    return;
                }
                if (**budget == 0) {
                    boost::asio::post(socket->get_executor(), [handler = std::move(handler)]() mutable {
                        std::move(handler)(boost::asio::error::no_buffer_space, std::size_t{0});
                    });
                    return;
                }
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), **budget));
                socket->async_read_some(boost::asio::buffer(room.data(), take),
                                        [budget, handler = std::move(handler)](const boost::system::error_code& error,
                                                                               std::size_t received) mutable {
                                            if (*budget) **budget -= std::min<std::uint64_t>(received, **budget);
                                            std::move(handler)(error, received);
                                        });
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return socket_->async_write_some(buffers, std::forward<Token>(token));
    }

  private:
    boost::asio::ip::tcp::socket* socket_;
    std::optional<std::uint64_t>* budget_;
};

}  // namespace quillpost::imap
