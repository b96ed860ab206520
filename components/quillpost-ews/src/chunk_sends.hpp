#pragma once
// The requests of one call cut into chunks (a move's or copy's MoveItem or CopyItem of 256 ids each), one at a time
// on the session, in order, with each answer read beside the requests after it where its text allows.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::ews {

// For each item of one chunk's request: the id the answer gives it, or the error of its own response message.
using ChunkAnswers = std::vector<contracts::ProviderResult<std::string>>;

struct ChunkSteps {
    // The request of the chunk at that position, answered with the answer's text.
    std::function<contracts::ProviderResult<std::string>(std::size_t)> send;
    // An answer's text read; may run on a thread of its own, beside the requests after it.
    std::function<contracts::ProviderResult<ChunkAnswers>(std::string, std::size_t)> read;
    // A chunk's read answer taken, in the order of the chunks, on the caller's thread; an error ends the call with
    // nothing more sent.
    std::function<contracts::ProviderResult<void>(std::size_t, ChunkAnswers&)> take;
};

// Sends the `chunks` requests. While an answer's text shows every item done (answers_every_item_done), the next
// request goes out as soon as that answer came, and the answer is read on a thread of the call's own, which reads
// the answers so handed on one after the other: the requests follow each other at the pace of the server's answers,
// not of their reading. An answer that shows anything else (a busy server, an item refused, a fault) is read, and
// taken with every answer before it, before anything more goes out. The first error in the order of the chunks (a
// send's, a read's, a take's) is the call's; the thread is joined before it returns.
[[nodiscard]] contracts::ProviderResult<void> send_chunks(std::size_t chunks, const ChunkSteps& steps);

}  // namespace quillpost::ews
