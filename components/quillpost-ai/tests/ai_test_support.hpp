/*
 * Model contents come from a seed, their digest is computed from those bytes, and both end up in
 * manifest text, so a test can serve exactly the bytes its manifest promises. SmallModels ties
 * these steps together for three models. TempDir gives the files a place on disk, and FixedProbe
 * lets a test choose the hardware that the code under test sees.
 */
#pragma once
// Shared pieces of the AI tests: a temporary profile folder, a machine described by hand, and manifests of small
// model files whose digests the test knows.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "quillpost/ai/hardware.hpp"
#include "quillpost/ai/manifest.hpp"

namespace quillpost::ai::testing {

// Creates the folder on construction and removes it with all its contents on destruction, so it
// must outlive everything that uses the path.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-ai-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code form keeps a failed removal from throwing out of the destructor, which
        // would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The fields are public so a test can set them before a call. The defaults are 32 GiB of memory, 8
// processors and 100 GiB of free disk, whatever path is asked about; memory and disk can also be
// emptied to give no reading.
class FixedProbe final : public HardwareProbe {
  public:
    std::optional<std::uint64_t> memory = 32ULL << 30;
    std::uint64_t cpus = 8;
    std::optional<std::uint64_t> disk = 100ULL << 30;
    std::optional<std::uint64_t> total_memory() const override { return memory; }
    std::uint64_t processors() const override { return cpus; }
    std::optional<std::uint64_t> free_disk(const std::filesystem::path&) const override { return disk; }
    std::vector<std::string> cpu_flags() const override { return {}; }
    std::vector<std::string> gpus() const override { return {}; }
};

// Each byte gives two lower-case digits, high half first, so 0x3F becomes "3f" and the 32 bytes
// become 64 characters.
inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0xF]);
    }
    return out;
}

// Bytes that differ from one seed to the next.
inline std::string model_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The C++ standard fixes this generator's sequence for a given seed, so the contents and their
    // digest are the same in every run.
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Replaces an existing file. The parent folder must already exist, since opening a stream does not
// create it.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// cares must check existence separately.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The two host names stay the same when a test passes another prefix.
inline ModelHub test_hub(std::string url_prefix = "https://models.localhost/") {
    return ModelHub{std::move(url_prefix), "models.localhost", "hub.localhost"};
}

// Size and digest are taken as given, so a test can describe a file that does not match its
// contents.
struct TestModel {
    std::string id;
    std::string role;
    std::string filename;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
};

// The three ids of the application's selection, with the given entries.
inline std::string manifest_json(const std::vector<TestModel>& models, const std::string& standard = "std",
                                 const std::string& low = "low", const std::string& fallback = "low",
                                 int schema_version = 2) {
    // Strings are pasted in without escaping, so ids, names and addresses must hold no quotes or
    // backslashes. The selection ids are not checked against the models, which lets a test name
    // one that is absent.
    std::string text = "{\"schema_version\":" + std::to_string(schema_version) +
                       ",\"source_policy\":\"test\",\"selection\":{\"standard_language_model_id\":\"" + standard +
                       "\",\"low_memory_language_model_id\":\"" + low + "\",\"slow_fallback_language_model_id\":\"" +
                       fallback + "\"},\"models\":[";
    bool first = true;
    for (const auto& m : models) {
        if (!first) text += ",";
        first = false;
        text += "{\"id\":\"" + m.id + "\",\"role\":\"" + m.role + "\",\"minimum_tier\":\"C\",\"filename\":\"" +
                m.filename + "\",\"url\":\"" + m.url +
                "\",\"mirror_url\":null,\"size_bytes\":" + std::to_string(m.size) + ",\"sha256\":\"" + m.sha256 +
                "\",\"license\":\"x\"}";
    }
    return text + "]}";
}

// Standard, low-memory and embedding models of the given contents on the test hub.
struct SmallModels {
    std::string standard_bytes = model_bytes(4096, 1);
    std::string low_bytes = model_bytes(3000, 2);
    std::string embedding_bytes = model_bytes(2048, 3);
    std::string prefix = "https://models.localhost/";

    // Sizes and digests are computed on each call, so bytes or prefix changed beforehand show up
    // in the manifest.
    std::vector<TestModel> entries() const {
        return {
            {"std", "language", "std.gguf", prefix + "std.gguf", standard_bytes.size(), sha256_hex(standard_bytes)},
            {"low", "language", "low.gguf", prefix + "low.gguf", low_bytes.size(), sha256_hex(low_bytes)},
            {"emb", "embedding", "emb.gguf", prefix + "emb.gguf", embedding_bytes.size(), sha256_hex(embedding_bytes)},
        };
    }
    std::string manifest() const { return manifest_json(entries()); }
};

}  // namespace quillpost::ai::testing
