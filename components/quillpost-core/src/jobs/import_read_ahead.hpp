#pragma once
// The slot of the import's read-ahead: while an import job stores its last batch, the first batch of the job queued
// after it is read and parsed, so that the next job finds its files parsed when the file job queue admits it. The
// read-ahead writes nothing; a job whose first batch is not the one read ahead reads its files itself.

#include <memory>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::core {

struct ImportParsedBatch;  // jobs/import.cpp

struct ImportReadAhead {
    contracts::Mutex mutex;
    std::shared_ptr<ImportParsedBatch> batch QUILLPOST_GUARDED_BY(mutex);
};

}  // namespace quillpost::core
