#pragma once
// The shape of every provider operation.
//
// Operations are plain blocking functions. The sync engine and the core run them on the blocking pool, never on an
// io_context thread. Each takes a cancellation token (a std::stop_token) as its last argument: a provider checks
// it between network steps (and may register a std::stop_callback to abort a blocking socket) and then returns
// early with whatever error it was in; the caller discards the result of a cancelled call. Every socket of a
// provider has a time-out, so no operation blocks for ever even without cancellation.
//
// Failures are ProviderError values; no exception leaves an operation. Arguments are lent for the length of the
// call (the operation copies what it keeps); results are new values owned by the caller.
//
// One provider object serves one account and is shared by the sync actor and the core operations of that
// account: operations may run on several threads at once, so implementations guard their own mutable state
// (tokens, connections, counters).

#include <expected>
#include <stop_token>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::contracts {

template <class T>
using ProviderResult = std::expected<T, ProviderError>;

using CancelToken = std::stop_token;

}  // namespace quillpost::contracts
