/*
 * Brings a model file onto disk and checks it before it gets its final name. download_model_file
 * drives the work: it reuses a final file whose size and SHA-256 fit, and otherwise continues a
 * ".part" file through transfer_rest, reads it back through verify_model_file and renames it.
 * transfer_rest uses a new Transfer for each address it asks; a Transfer takes the answer's head
 * first and then its body pieces. Progress and the request to stop live in the shared AiState. A
 * stop can end in a result without an error, so success alone does not prove that the file is
 * complete.
 */
#include "quillpost/ai/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::ai {

using contracts::CoreError;
using contracts::protocol_core_error;
using contracts::text::fill;
namespace http = contracts::http;

namespace {

std::unexpected<CoreError> fail(const contracts::UserText& message) {
    return std::unexpected(protocol_core_error(message));
}

// The address as a message shows it: host (with a port other than the default) and path, never the query, whose
// signed parameters are nobody's business.
std::string shown_address(const contracts::Url& url) {
    return url.host_and_port() + url.path();
}

// Why a request got no answer, or lost it on the way.
contracts::Text network_reason(const http::HttpFailure& failure) {
    switch (failure.kind) {
        case http::HttpFailureKind::Resolve:
            return texts::kHostNotFound;
        case http::HttpFailureKind::Connect:
            return texts::kNoConnection;
        case http::HttpFailureKind::Tls:
            return texts::kSecureConnectionFailed;
        case http::HttpFailureKind::TimedOut:
            return texts::kNoAnswerInTime;
        default:
            // The remaining kinds share this text, so a kind added later still gets a message.
            return texts::kConnectionBroke;
    }
}

// The first digits of a digest, enough to tell two apart.
std::string shortened_digest(std::string_view digest) {
    constexpr std::size_t kShown = 12;
    // A digest of 12 characters or fewer is shown whole; a 64-digit SHA-256 becomes its first 12
    // digits and an ellipsis.
    if (digest.size() <= kShown) return std::string(digest);
    return std::string(digest.substr(0, kShown)) + "\u2026";
}

// Gives no length for a missing path, a failed stat or anything other than a regular file. stat
// follows symbolic links, so a link to a regular file counts with its target's size.
std::optional<std::uint64_t> length_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// Sets an absolute count, not an increment, so a transfer that starts again from zero corrects the
// display by itself. An id that is not in the list changes nothing.
void set_download_bytes(AiState& ai, std::string_view id, std::uint64_t bytes) {
    ai.update_status([&](contracts::AiStatus& status) {
        for (auto& d : status.downloads) {
            if (d.id == id) d.bytes = bytes;
        }
    });
}

// Accepts tab and the bytes 32 to 126. Other control characters, DEL and bytes from 128 up give
// false, and an empty value passes.
bool is_visible_ascii(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126))) return false;
    }
    return true;
}

// One transfer into the partial file, from `offset`.
class Transfer {
  public:
    // References to the state and the model are kept, so both must outlive the transfer. The
    // offset is the number of bytes already in the part and must match the Range header of the
    // request.
    Transfer(AiState& ai, const Model& model, std::filesystem::path part, std::uint64_t offset, std::string address)
        : ai_(ai), model_(model), part_(std::move(part)), offset_(offset), address_(std::move(address)) {}

    // Checks the final answer's head and opens the partial file; an error ends the transfer.
    std::optional<CoreError> accept_head(int status, const std::vector<http::Header>& headers) {
        // A redirect is just noted: the part stays unopened and writing_ stays false, so the kept
        // bytes survive the hop and take drops the body.
        if (status >= 300 && status <= 399) {
            redirect_ = true;
            return std::nullopt;
        }
        // A resumed transfer needs 206 at the asked position or 200 with the whole file. After any
        // other status the body could not be joined to the kept bytes.
        if (offset_ > 0) {
            if (status == 206) {
                std::optional<std::string_view> range;
                for (const auto& [name, value] : headers) {
                    // The comparison is exact, so it relies on header names arriving in lower
                    // case.
                    if (name == "content-range") {
                        range = value;
                        break;
                    }
                }
                // With 1000 bytes kept, the value must start with "bytes 1000-". Without the dash,
                // a range starting at 10005 would pass as well.
                const std::string expected = "bytes " + std::to_string(offset_) + "-";
                if (!range || !is_visible_ascii(*range) || !range->starts_with(expected)) {
                    return protocol_core_error(fill(texts::kWrongByteRangeFrom, address_));
                }
            } else if (status == 200) {
                // The server sends the whole file again.
                offset_ = 0;
            } else {
                return protocol_core_error(fill(texts::kNoResumeWith, address_, status));
            }
        } else if (status < 200 || status > 299) {
            return protocol_core_error(fill(texts::kDownloadRejectedWith, address_, status));
        }
        // A FIFO or folder planted at the part's name is refused at once, never waited on.
        auto opened = contracts::open_regular_file(part_, O_RDWR | O_CREAT, 0600);
        if (!opened) return model_files_error();
        file_ = std::move(*opened);
        // The open has no O_TRUNC, so the kept bytes are still there. The cut to offset_ drops
        // whatever lies beyond them, or everything after a 200, and the seek places the next write
        // at that end.
        if (::ftruncate(file_.get(), static_cast<off_t>(offset_)) != 0 ||
            ::lseek(file_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
            return model_files_error();
        }
        set_download_bytes(ai_, model_.id, offset_);
        // Set last, so take writes nothing until the file is open and positioned.
        writing_ = true;
        return std::nullopt;
    }

    // One body piece; false ends the transfer.
    bool take(std::string_view piece) {
        if (!writing_) return true;  // the body of a redirect
        if (ai_.stop_requested()) {
            stopped_ = true;
            return false;
        }
        // A result that tests true means the write failed.
        if (contracts::write_all(file_.get(), piece)) {
            error_ = model_files_error();
            return false;
        }
        offset_ += piece.size();
        // Checked after the write, so the surplus is already on disk. With a size of 100 and 90
        // bytes present, a piece of 10 passes and a piece of 20 ends the transfer at 110; the next
        // download_model_file run finds the part too long and removes it.
        if (offset_ > model_.size_bytes) {
            error_ = protocol_core_error(texts::kSizeExceedsManifest);
            return false;
        }
        set_download_bytes(ai_, model_.id, offset_);
        return true;
    }

    // Forces the written data to disk and closes the file.
    bool finish_file() {
        // No file is open after a redirect or a refused status, and then there is nothing to force
        // to disk.
        if (!file_) return true;
        // The sync result is kept aside so that the file is closed even when the sync fails.
        // Either failure makes the result false.
        const bool synced = ::fdatasync(file_.get()) == 0;
        return file_.close() && synced;
    }

    std::uint64_t offset() const { return offset_; }

    bool redirect() const { return redirect_; }
    bool stopped() const { return stopped_; }
    bool writing() const { return writing_; }
    std::optional<CoreError>& error() { return error_; }

  private:
    AiState& ai_;
    const Model& model_;
    std::filesystem::path part_;
    std::uint64_t offset_;
    std::string address_;
    contracts::FileDescriptor file_;
    bool redirect_ = false;
    bool writing_ = false;
    bool stopped_ = false;
    std::optional<CoreError> error_;
};

// Brings the partial file to its end (or to a stop).
[[nodiscard]] std::expected<void, CoreError> transfer_rest(AiState& ai, http::HttpClient& client, const Model& model,
                                                           const std::filesystem::path& part, std::uint64_t offset,
                                                           const DownloadLimits& limits) {
    auto url = contracts::Url::parse(model.url);
    if (!url) return fail(texts::kDownloadFailed);
    // Counts the addresses asked, the first one included, as follow_trusted_redirect expects.
    std::size_t visited = 1;
    for (;;) {
        const std::string address = shown_address(*url);
        // This runs for the first address too, before a request goes out to it.
        if (!is_trusted_model_url(*url, ai.hub())) return fail(fill(texts::kUntrustedRedirectTo, address));
        Transfer transfer(ai, model, part, offset, address);
        std::optional<CoreError> head_error;
        bool head_seen = false;
        http::HttpRequest request;
        request.url = url->href();
        // Sent at offset 0 as well, as "bytes=0-", where accept_head takes any 2xx status.
        request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        request.limits.connect = limits.connect;
        request.limits.idle = limits.idle;
        // The client's own size limit is lifted because Transfer::take holds the body to the
        // manifest size.
        request.limits.max_response_bytes = UINT64_MAX;
        // Both sinks capture locals of this loop pass by reference, so they must not be called
        // after the pass ends. Returning false asks the client to end the request.
        request.head_sink = [&](int status, const std::vector<http::Header>& headers) {
            head_seen = true;
            head_error = transfer.accept_head(status, headers);
            return !head_error;
        };
        request.body_sink = [&](std::string_view piece) { return transfer.take(piece); };
        auto response = client.perform(request);

        // Looked at before the response, so the reason found in the head is reported and not the
        // client's view of a request it was told to end.
        if (head_error) {
            transfer.finish_file();
            return std::unexpected(*head_error);
        }
        if (!response) {
            const bool synced = transfer.finish_file();
            // A stop is not a failure: once the bytes are synced, the part stays for a later
            // resume. After that, the transfer's own error goes before the network reason.
            if (transfer.stopped()) {
                if (!synced) return std::unexpected(model_files_error());
                return {};
            }
            if (transfer.error()) return std::unexpected(*transfer.error());
            const auto reason = network_reason(response.error());
            return fail(head_seen ? fill(texts::kDownloadInterruptedFrom, address, reason)
                                  : fill(texts::kDownloadFailedFrom, address, reason));
        }
        // An answer without a body never reached the head check.
        if (!head_seen) {
            if (auto e = transfer.accept_head(response->status, response->headers)) return std::unexpected(*e);
        }
        if (!transfer.redirect()) {
            // The length is not compared here. A part that is still too short is found by the
            // check in download_model_file.
            if (!transfer.finish_file()) return std::unexpected(model_files_error());
            return {};
        }
        // A redirect: followed by hand, only to the hub and only so often.
        auto location = response->header("location");
        std::optional<contracts::Url> target;
        if (location) {
            // Parsed against the current address, so a relative location such as "/files/x" stays
            // on the same host.
            if (auto parsed = contracts::Url::parse(*location, *url)) target = std::move(*parsed);
        }
        if (!target || !follow_trusted_redirect(*target, visited, ai.hub())) {
            // The redirect is not followed and its answer stands, which is no download (nor a resumed one).
            return fail(
                fill(offset > 0 ? texts::kNoResumeWith : texts::kDownloadRejectedWith, address, response->status));
        }
        // The offset stays as it was, since a redirect writes nothing to the part.
        url = std::move(*target);
        ++visited;
    }
}

}  // namespace

// The count includes the first address, so exactly kMaxModelRedirects hops are allowed. If the
// limit were 3, calls with 1, 2 and 3 would pass and the call with 4 would be refused.
bool follow_trusted_redirect(const contracts::Url& target, std::size_t visited, const ModelHub& hub) {
    return visited <= kMaxModelRedirects && is_trusted_model_url(target, hub);
}

// Tells a file that does not fit (Mismatch) from one that could not be read (an error code). The
// optional `found` receives the length before the sizes are compared, and the digest only once the
// whole file has been hashed.
std::expected<ModelFileCheck, std::error_code> hash_model_file(AiState& ai, const std::filesystem::path& path,
                                                               Model model, ModelFileFacts* found) {
    auto opened = contracts::open_regular_file(path, O_RDONLY);
    if (!opened) return std::unexpected(opened.error());
    contracts::FileDescriptor file = std::move(*opened);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (found != nullptr) *found = ModelFileFacts{length, {}};
    // A wrong size settles the result without reading the file, and found->sha256 stays empty.
    if (length != model.size_bytes) return ModelFileCheck::Mismatch;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    std::vector<unsigned char> buffer(kDigestReadSize);
    std::uint64_t total = 0;
    std::uint64_t reported = 0;
    auto report = [&] {
        ai.update_status([&](contracts::AiStatus& status) {
            for (auto& d : status.downloads) {
                if (d.id == model.id) d.verified_bytes = total;
            }
        });
        reported = total;
    };
    for (;;) {
        if (ai.stop_requested()) return ModelFileCheck::Stopped;
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
        // Reports once per step to spare the shared status an update for each read. The comparison
        // with length brings the display to the full size when the last stretch is shorter than a
        // step.
        if (total == length || total - reported >= kDigestReportStep) report();
    }
    if (ai.stop_requested()) return ModelFileCheck::Stopped;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int out_length = 0;
    EVP_DigestFinal_ex(digest.get(), out, &out_length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < out_length; ++i) {
        // High half first: the byte 0xAF becomes "af". The digits are lower case, so model.sha256
        // must be too, or the comparison below fails.
        hex.push_back(kDigits[out[i] >> 4]);
        hex.push_back(kDigits[out[i] & 0xF]);
    }
    if (found != nullptr) found->sha256 = hex;
    return hex == model.sha256 ? ModelFileCheck::Match : ModelFileCheck::Mismatch;
}

std::expected<ModelFileCheck, CoreError> verify_model_file(AiState& ai, const std::filesystem::path& path,
                                                           const Model& model, ModelFileFacts* found) {
    std::expected<ModelFileCheck, std::error_code> check = std::unexpected(std::error_code());
    try {
        check = hash_model_file(ai, path, model, found);
    } catch (...) {
        // An exception, such as a failed allocation of the read buffer, ends here as an ordinary
        // error and does not reach the caller.
        return fail(texts::kVerificationStopped);
    }
    if (!check) return std::unexpected(model_files_error());
    return *check;
}

std::expected<void, CoreError> download_model_file(AiState& ai, http::HttpClient& client, const Model& model,
                                                   const DownloadLimits& limits) {
    const auto final_path = ai.models_folder() / model.filename;
    auto part_path = final_path;
    part_path += ".part";
    std::error_code ec;

    // A final file of another size is left alone here; the rename at the end replaces it.
    if (auto size = length_of(final_path); size && *size == model.size_bytes) {
        begin_model_verification(ai, model.id);
        auto check = verify_model_file(ai, final_path, model);
        // Asked before the result is read, so a stop returns without an error whatever the check
        // gave.
        if (ai.stop_requested()) return {};
        if (!check) return std::unexpected(check.error());
        if (*check == ModelFileCheck::Stopped) return fail(texts::kVerificationStopped);
        if (*check == ModelFileCheck::Match) {
            mark_download_verified(ai, model.id);
            return {};
        }
        // remove returns false without an error code when the path is already gone, and that
        // counts as a failure here too.
        if (!std::filesystem::remove(final_path, ec) || ec) return std::unexpected(model_files_error());
        reset_download_progress(ai, model.id);
    }

    std::uint64_t offset = length_of(part_path).value_or(0);
    // A part longer than the manifest size cannot be continued. One of exactly that size skips the
    // transfer and goes straight to the check.
    if (offset > model.size_bytes) {
        if (!std::filesystem::remove(part_path, ec) || ec) return std::unexpected(model_files_error());
        offset = 0;
    }
    set_download_bytes(ai, model.id, offset);
    if (offset < model.size_bytes) {
        if (auto moved = transfer_rest(ai, client, model, part_path, offset, limits); !moved)
            return std::unexpected(moved.error());
    }
    if (ai.stop_requested()) return {};

    // The file is read back for its check: what is marked verified is what lies on disk.
    begin_model_verification(ai, model.id);
    ModelFileFacts found;
    auto check = verify_model_file(ai, part_path, model, &found);
    if (ai.stop_requested()) return {};
    if (!check) return std::unexpected(check.error());
    switch (*check) {
        case ModelFileCheck::Match:
            // Both names lie in the same folder, so the rename replaces an older final file in one
            // step, and the part takes that name only after a match.
            std::filesystem::rename(part_path, final_path, ec);
            if (ec) return std::unexpected(model_files_error());
            mark_download_verified(ai, model.id);
            return {};
        case ModelFileCheck::Mismatch:
            std::filesystem::remove(part_path, ec);
            if (ec) return std::unexpected(model_files_error());
            reset_download_progress(ai, model.id);
            // With a differing length no digest was computed, so the sizes are the only thing to
            // report.
            if (found.length != model.size_bytes)
                return fail(fill(texts::kSizeMismatch, model.size_bytes, found.length));
            return fail(fill(texts::kDigestMismatch, shortened_digest(model.sha256), shortened_digest(found.sha256)));
        case ModelFileCheck::Stopped:
            break;
    }
    return fail(texts::kVerificationStopped);
}

}  // namespace quillpost::ai
