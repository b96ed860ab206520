/*
 * Turns a SyncError into the things the rest of the sync engine needs from it: a sentence for the
 * user, a decision about waiting, and a debug print. Each function works on the error's active
 * alternative; the text functions visit all of them, while the predicates go through the pointer
 * accessors, which answer null for the other alternatives. sync_store_error_text hands store
 * failures on to store_error_user_text, and area_warning and left_out_warning wrap the resulting
 * text in labels. sync_retry_delay builds on the same predicates. The last two functions do the
 * like for mail progress: one gives its text, the other its fraction. Nothing here keeps state, so
 * calls need no order.
 */
#include "quillpost/sync/sync_error.hpp"

#include <cerrno>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

using namespace std::chrono_literals;
using contracts::ProviderErrorKind;
using store::StoreErrorKind;

// SQLite's primary result codes. They compare against the low byte of an extended code, so an
// extended value must be masked with 0xff first: 517 (a busy snapshot) gives 5, and 2067 (a unique
// constraint) gives 19.
constexpr std::uint8_t kSqliteBusy = 5;
constexpr std::uint8_t kSqliteLocked = 6;
constexpr std::uint8_t kSqliteReadOnly = 8;
constexpr std::uint8_t kSqliteCorrupt = 11;
constexpr std::uint8_t kSqliteFull = 13;
constexpr std::uint8_t kSqliteConstraint = 19;
constexpr std::uint8_t kSqliteNotADatabase = 26;

// Waits by number of earlier attempts; the last entry repeats from then on.
constexpr std::chrono::nanoseconds kSlowSchedule[] = {5s, 15s, 60s, 300s};
constexpr std::chrono::nanoseconds kDatabaseSchedule[] = {1s, 2s, 5s, 10s};

// Takes the extended code, so every refinement of a primary code shares its sentence. The caller
// shows the full code next to it, which keeps the detail the mask drops.
contracts::Text sqlite_sentence(int extended) {
    switch (static_cast<std::uint8_t>(extended & 0xff)) {
        case kSqliteBusy:
        case kSqliteLocked:
            return texts::kSqliteBusy;
        case kSqliteReadOnly:
            return texts::kSqliteReadOnly;
        case kSqliteCorrupt:
        case kSqliteNotADatabase:
            return texts::kSqliteCorrupt;
        case kSqliteFull:
            return texts::kSqliteFull;
        case kSqliteConstraint:
            return texts::kSqliteConstraint;
        default:
            return texts::kSqliteOtherCode;
    }
}

// Clamps the index to the last entry, so a count of any size stays in range: with kSlowSchedule,
// attempts 0 waits 5 s, 2 waits 60 s, and 3 or 40 both wait 300 s. The parameter is a reference to
// an array of four, so a schedule of another length does not compile until the clamp is changed
// with it.
std::chrono::nanoseconds scheduled(const std::chrono::nanoseconds (&schedule)[4], std::uint64_t attempts) {
    return schedule[attempts < 3 ? attempts : 3];
}

}  // namespace

// Null for a Labeled error too, although that one also carries a ProviderError: code that must
// treat both alike has to look at Labeled itself, as sync_retry_delay does. The pointer reaches
// into this SyncError and lives no longer than it.
const contracts::ProviderError* SyncError::provider() const noexcept {
    const auto* p = get<Provider>();
    return p != nullptr ? &p->error : nullptr;
}

const store::StoreError* SyncError::store() const noexcept {
    const auto* s = get<Store>();
    return s != nullptr ? &s->error : nullptr;
}

bool SyncError::is_provider(ProviderErrorKind kind) const noexcept {
    const auto* p = provider();
    return p != nullptr && p->kind() == kind;
}

bool SyncError::is_store(StoreErrorKind kind) const noexcept {
    const auto* s = store();
    return s != nullptr && s->kind() == kind;
}

// The result views a string literal, so it outlives the error code. store_error_user_text compares
// these names to choose a sentence, and shows the others inside its text, so renaming one changes
// what users read.
std::string_view io_error_kind_name(std::error_code code) noexcept {
    // Another category may use the same numbers for different failures, so its values must not be
    // read as errno values.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return "Other";
    switch (code.value()) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case ECONNREFUSED: return "ConnectionRefused";
        case ECONNRESET: return "ConnectionReset";
        case EHOSTUNREACH: return "HostUnreachable";
        case ENETUNREACH: return "NetworkUnreachable";
        case ECONNABORTED: return "ConnectionAborted";
        case ENOTCONN: return "NotConnected";
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case ENETDOWN: return "NetworkDown";
        case EPIPE: return "BrokenPipe";
        case EEXIST: return "AlreadyExists";
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a
        // duplicate label and would not compile.
        case EAGAIN: return "WouldBlock";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case ENOTEMPTY: return "DirectoryNotEmpty";
        case EROFS: return "ReadOnlyFilesystem";
        case ELOOP: return "FilesystemLoop";
        case ESTALE: return "StaleNetworkFileHandle";
        case EINVAL: return "InvalidInput";
        case EILSEQ: return "InvalidData";
        case ETIMEDOUT: return "TimedOut";
        case ENOSPC: return "StorageFull";
        case ESPIPE: return "NotSeekable";
        case EDQUOT: return "QuotaExceeded";
        case EFBIG: return "FileTooLarge";
        case EBUSY: return "ResourceBusy";
        case ETXTBSY: return "ExecutableFileBusy";
        case EDEADLK: return "Deadlock";
        case EXDEV: return "CrossesDevices";
        case EMLINK: return "TooManyLinks";
        case ENAMETOOLONG: return "InvalidFilename";
        case E2BIG: return "ArgumentListTooLong";
        case EINTR: return "Interrupted";
        case ENOSYS:
        case EOPNOTSUPP: return "Unsupported";
        case ENOMEM: return "OutOfMemory";
        case EINPROGRESS: return "InProgress";
        case EMFILE:
        case ENFILE: return "TooManyOpenFiles";
        default: return "Other";
    }
}

contracts::UserText store_error_user_text(const store::StoreError& error) {
    namespace e = store::store_error;
    return std::visit(
        [&](const auto& v) -> contracts::UserText {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, e::Sql>) {
                // An Engine error alone has a result code to explain. The sentence is chosen by
                // the code's low byte, but the whole extended code goes into the text.
                if (const auto* engine = v.error.template get<store::sql::Engine>())
                    return contracts::text::fill(texts::kSqliteTemplate, sqlite_sentence(engine->extended), engine->extended);
                return texts::kSqlOther;
            } else if constexpr (std::is_same_v<T, e::Io>) {
                const auto name = io_error_kind_name(v.code);
                if (name == "PermissionDenied") return texts::kIoPermissionDenied;
                if (name == "StorageFull") return texts::kIoStorageFull;
                return contracts::text::fill(texts::kIoOtherTemplate, name);
            } else if constexpr (std::is_same_v<T, e::Pool>) {
                return texts::kPool;
            } else if constexpr (std::is_same_v<T, e::PoolTimeout>) {
                return texts::kPoolTimeout;
            } else if constexpr (std::is_same_v<T, e::Json>) {
                return texts::kJson;
            } else if constexpr (std::is_same_v<T, e::NotFound>) {
                return texts::kNotFound;
            } else if constexpr (std::is_same_v<T, e::Forbidden>) {
                return texts::kForbidden;
            } else if constexpr (std::is_same_v<T, e::Unsupported>) {
                return contracts::text::fill(texts::kUnsupportedTemplate, v.text.view());
            } else if constexpr (std::is_same_v<T, e::Busy>) {
                return texts::kBusy;
            } else if constexpr (std::is_same_v<T, e::Conflict>) {
                return contracts::text::fill(texts::kConflictTemplate, v.text.view());
            } else if constexpr (std::is_same_v<T, e::CacheLimit>) {
                return texts::kCacheLimit;
            } else {
                // Takes whatever alternative is not named above and needs it to have a `text`
                // member. A new alternative with such a member would silently get this sentence,
                // so give it a branch of its own.
                return contracts::text::fill(texts::kInvalidTemplate, v.text.view());
            }
        },
        error.value());
}

// GoogleTest finds this overload by argument-dependent lookup and uses it when an assertion prints
// a SyncError. It writes diagnostics, not the user's wording, which comes from
// sync_store_error_text.
void PrintTo(const SyncError& error, std::ostream* out) {
    std::visit(
        [out]<class A>(const A& alternative) {
            if constexpr (std::is_same_v<A, SyncError::Provider>) {
                PrintTo(alternative.error, out);
            } else if constexpr (std::is_same_v<A, SyncError::Labeled>) {
                *out << alternative.name << ": ";
                PrintTo(alternative.error, out);
            } else if constexpr (std::is_same_v<A, SyncError::Store>) {
                PrintTo(alternative.error, out);
            } else if constexpr (std::is_same_v<A, SyncError::WorkerStopped>) {
                *out << "WorkerStopped";
            } else {
                *out << "Notice: ";
                PrintTo(alternative.text, out);
            }
        },
        error.value());
}

contracts::UserText sync_store_error_text(const SyncError& error) {
    return std::visit(
        [](const auto& v) -> contracts::UserText {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SyncError::Provider>) {
                return contracts::provider_error_text(v.error);
            } else if constexpr (std::is_same_v<T, SyncError::Labeled>) {
                // The provider's text goes in as a nested UserText rather than a flat string, so
                // its own id and values survive inside the label's.
                return contracts::text::fill(texts::kLabeledTemplate, v.name, contracts::provider_error_text(v.error));
            } else if constexpr (std::is_same_v<T, SyncError::Store>) {
                return store_error_user_text(v.error);
            } else if constexpr (std::is_same_v<T, SyncError::WorkerStopped>) {
                return texts::kWorkerStopped;
            } else {
                return v.text;
            }
        },
        error.value());
}

// True for failures that should pass once other database work ends. StoreErrorKind::Busy is not
// tested here; area_warning checks it separately.
bool is_database_busy(const SyncError& error) noexcept {
    const auto* s = error.store();
    if (s == nullptr) return false;
    // A pool timeout has its own kind rather than an engine code, so it is recognised before the
    // SQL error is looked at.
    if (s->kind() == StoreErrorKind::PoolTimeout) return true;
    const auto* sql = s->sql();
    return sql != nullptr && sql->is_busy();
}

bool is_storage_full(const SyncError& error) noexcept {
    const auto* s = error.store();
    if (s == nullptr) return false;
    // A SQL error is decided here and does not fall through to the file error check; one without
    // an engine code counts as not full.
    if (const auto* sql = s->sql()) {
        const auto* engine = sql->get<store::sql::Engine>();
        return engine != nullptr && (engine->extended & 0xff) == kSqliteFull;
    }
    if (const auto* io = s->get<store::store_error::Io>()) {
        // An exhausted disk quota counts as full as well. std::errc has no name for it, hence the
        // comparison with the raw value.
        return io->code == std::errc::no_space_on_device || io->code.value() == EDQUOT;
    }
    return false;
}

// An empty result means that this error sets no delay of its own, and the caller decides what
// happens next. `attempts` picks the schedule entry and has no effect on a throttled error, whose
// wait comes from the server.
std::optional<std::chrono::nanoseconds> sync_retry_delay(const SyncError& error, std::uint64_t attempts) noexcept {
    const contracts::ProviderError* p = error.provider();
    // A failure that names its folder or collection waits like the same failure unnamed.
    if (const auto* labeled = error.get<SyncError::Labeled>()) p = &labeled->error;
    if (p != nullptr) {
        switch (p->kind()) {
            case ProviderErrorKind::Network:
            case ProviderErrorKind::NotFound:
            case ProviderErrorKind::Conflict:
                return scheduled(kSlowSchedule, attempts);
            case ProviderErrorKind::Throttled: {
                // The kind was just matched, so get_if cannot be null here. The floor of one
                // second keeps a tiny or zero retry_after from causing a tight loop: 250 ms
                // becomes 1 s, while 90 s stays 90 s.
                const auto after = p->get_if<contracts::ProviderError::Throttled>()->retry_after;
                return after < 1s ? std::chrono::nanoseconds(1s) : after;
            }
            // Returns rather than breaks, so a provider error does not reach the store checks
            // below.
            default:
                return std::nullopt;
        }
    }
    // Local contention gets the shorter schedule: attempts 0 waits 1 s and attempts 3 or more wait
    // 10 s, against 5 s and 300 s for a store conflict.
    if (is_database_busy(error)) return scheduled(kDatabaseSchedule, attempts);
    if (error.is_store(StoreErrorKind::Conflict)) return scheduled(kSlowSchedule, attempts);
    return std::nullopt;
}

// Builds three nested levels: the area's label, then the collection, then the resource with its
// reason. `too_large` is the caller's template and receives the size limit in bytes.
contracts::UserText left_out_warning(const contracts::UserText& label, const std::string& collection,
                                     const contracts::SkippedResource& resource, contracts::Text too_large) {
    std::string name = resource.name;
    if (name.empty()) {
        // Without a name, the last path segment of the remote id stands in. Trailing slashes go
        // first, or the segment would be empty: "/work/item7/" gives "item7", and an id without a
        // slash is used whole.
        std::string_view id = resource.remote_id;
        while (id.ends_with('/')) id.remove_suffix(1);
        name = std::string(id.substr(id.find_last_of('/') == std::string_view::npos ? 0 : id.find_last_of('/') + 1));
    }
    const auto* over = resource.error.get_if<contracts::ProviderError::TooLarge>();
    contracts::UserText why = over != nullptr ? contracts::text::fill(too_large, over->limit_bytes)
                                              : contracts::provider_error_text(resource.error);
    return contracts::text::fill(
        texts::kLabeledTemplate, label,
        contracts::text::fill(texts::kLabeledTemplate, collection,
                              contracts::text::fill(texts::kLeftOutTemplate, name, std::move(why))));
}

// Has three outcomes: empty when the area succeeded, a labelled text when its failure is to be
// shown as a warning, and the error itself when the caller must not carry on as if it were a
// warning.
std::expected<std::optional<contracts::UserText>, SyncError> area_warning(const SyncResult<void>& outcome,
                                                                          const contracts::UserText& label) {
    if (outcome) return std::nullopt;
    const SyncError& error = outcome.error();
    // Throttling and a busy store would hit the next area as well, so they are handed back as
    // errors instead of being turned into text.
    if (error.is_provider(ProviderErrorKind::Throttled) || is_database_busy(error) ||
        error.is_store(StoreErrorKind::Busy))
        return std::unexpected(error);
    return contracts::text::fill(texts::kLabeledTemplate, label, sync_store_error_text(error));
}

contracts::UserText mail_progress_detail(const MailSyncProgress& progress) {
    using P = MailSyncProgress;
    return std::visit(
        [](const auto& v) -> contracts::UserText {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, P::FindingFolders>) {
                return texts::kFindingFolders;
            } else if constexpr (std::is_same_v<T, P::LoadingRecent>) {
                return contracts::text::fill(texts::kLoadingRecentTemplate, v.folder);
            } else if constexpr (std::is_same_v<T, P::FoldersChecked>) {
                // The folder is optional: with one, the text names it beside the counts; without
                // one, the counts stand alone.
                if (v.folder) return contracts::text::fill(texts::kFolderCheckedTemplate, *v.folder, v.done, v.total);
                return contracts::text::fill(texts::kFoldersCheckedTemplate, v.done, v.total);
            } else if constexpr (std::is_same_v<T, P::MessagesRead>) {
                return contracts::text::fill(texts::kMessagesReadTemplate, v.folder, v.done, v.total);
            } else if constexpr (std::is_same_v<T, P::CheckingMoved>) {
                return texts::kCheckingMoved;
            } else if constexpr (std::is_same_v<T, P::CheckingMovedCount>) {
                return contracts::text::fill(texts::kCheckingMovedCountTemplate, v.done, v.total);
            } else if constexpr (std::is_same_v<T, P::SavingChangesCount>) {
                return contracts::text::fill(texts::kSavingChangesCountTemplate, v.done, v.total);
            } else {
                return texts::kSavingChanges;
            }
        },
        progress.point);
}

// Gives a fraction for the steps that carry counts, and nothing for the others. It does not clamp,
// so the range 0 to 1 relies on `done` not exceeding `total`.
std::optional<double> mail_progress_value(const MailSyncProgress& progress) noexcept {
    auto ratio = [](std::uint64_t done, std::uint64_t total) -> std::optional<double> {
        // With nothing to count there is no fraction, and 0 / 0 in floating point would give NaN.
        if (total == 0) return std::nullopt;
        // Both counts are converted before the division, because integer division would turn 3 of
        // 4 into 0 instead of 0.75.
        return static_cast<double>(done) / static_cast<double>(total);
    };
    if (const auto* v = std::get_if<MailSyncProgress::FoldersChecked>(&progress.point)) return ratio(v->done, v->total);
    if (const auto* v = std::get_if<MailSyncProgress::MessagesRead>(&progress.point)) return ratio(v->done, v->total);
    if (const auto* v = std::get_if<MailSyncProgress::CheckingMovedCount>(&progress.point))
        return ratio(v->done, v->total);
    if (const auto* v = std::get_if<MailSyncProgress::SavingChangesCount>(&progress.point))
        return ratio(v->done, v->total);
    return std::nullopt;
}

}  // namespace quillpost::sync
