#pragma once
// What a DAV request that got no answer fails with, for the CalDAV provider and the DAV client alike: its time limit
// passed, its answer outgrew the client's limit, or the connection failed. The texts name the client that asked.

#include <cstdint>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::dav {

inline contracts::ProviderError http_failure_error(const contracts::http::HttpFailure& failure,
                                                   std::uint64_t answer_limit, contracts::Text timed_out,
                                                   contracts::Text connection_failed) {
    using contracts::ProviderError;
    switch (failure.kind) {
        case contracts::http::HttpFailureKind::TimedOut:
            return ProviderError(ProviderError::Network{timed_out});
        case contracts::http::HttpFailureKind::TooLarge:
            return ProviderError(ProviderError::TooLarge{answer_limit});
        default:
            return ProviderError(ProviderError::Network{connection_failed});
    }
}

}  // namespace quillpost::dav
