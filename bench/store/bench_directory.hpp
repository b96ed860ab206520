#pragma once
// A freshly opened store in a temporary folder of its own, removed afterwards unless QUILLPOST_BENCH_KEEP is set.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "quillpost/store/open_store.hpp"

namespace quillpost::bench {

struct BenchDirectory {
    std::filesystem::path dir;
    std::shared_ptr<store::Store> store;
    bool kept = false;

    explicit BenchDirectory(std::string_view name)
        : BenchDirectory(std::filesystem::temp_directory_path() /
                             ("quillpost-bench-" + std::string(name) + "-" + std::to_string(std::random_device{}())),
                         false) {}
    // `folder` is opened (and brought up to date) if it holds a store, else made; `keep` leaves it after the run.
    BenchDirectory(std::filesystem::path folder, bool keep) : dir(std::move(folder)), kept(keep) {
        std::filesystem::create_directories(dir);
        auto opened = store::open_store(std::filesystem::canonical(dir));
        if (!opened) std::abort();
        store = *opened;
    }
    ~BenchDirectory() {
        store.reset();
        if (kept || std::getenv("QUILLPOST_BENCH_KEEP")) {
            std::fprintf(stderr, "kept %s\n", dir.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;
};

}  // namespace quillpost::bench
