#include <cstdio>

#include "quillpost/contracts/version.hpp"

int main() {
    const auto v = quillpost::contracts::version();
    std::printf("Quillpost %.*s\n", static_cast<int>(v.size()), v.data());
    return 0;
}
