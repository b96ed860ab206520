#pragma once
// The provider error and the error the page receives.

#include "quillpost/contracts/core_error.hpp"      // IWYU pragma: export
#include "quillpost/contracts/provider_error.hpp"  // IWYU pragma: export
