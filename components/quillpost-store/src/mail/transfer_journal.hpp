#pragma once
// Reading a mail transfer's journal as its runner resumes it (quillpost/store/jobs/transfer_journal.hpp), with the
// row reader it is built on.

#include "quillpost/store/jobs/transfer_journal.hpp"
#include "record_readers.hpp"
