#pragma once
// How start-up builds the Core's local AI: where the inference server's builds are, the machine, the clock, the
// manifest and the download client's options. The desktop program keeps the defaults but for the runtime folder;
// tests describe their own machine, hub and CA here, which no setting reaches.

#include <filesystem>
#include <memory>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/download.hpp"
#include "quillpost/ai/hardware.hpp"
#include "quillpost/contracts/http/http_client.hpp"

namespace quillpost::core {

struct LocalAiSetup {
    // Holds the GPU and CPU builds of the inference server; "ai-runtime" in the profile folder when empty.
    std::filesystem::path runtime_dir;
    // The manifest text and the hub; the probe and clock of the catalog options are filled in when null (the
    // machine's own, the system clock) and must otherwise outlive the Core.
    ai::CatalogOptions catalog;
    std::shared_ptr<ai::HardwareProbe> probe;
    contracts::http::HttpClientOptions download_client;
    ai::DownloadLimits download_limits;
};

}  // namespace quillpost::core
