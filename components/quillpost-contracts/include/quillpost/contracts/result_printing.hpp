#pragma once
// How a result prints in a test's failure: its error as the error's own PrintTo gives it, its value when the value
// can be written to a stream. Each error type of the program declares a PrintTo for itself and one for the results
// that carry it, both through here, so that a failing check shows what went wrong rather than the bytes of an object.

#include <expected>
#include <ostream>
#include <type_traits>

namespace quillpost::contracts {

template <class T, class E>
void print_result(const std::expected<T, E>& result, std::ostream* out) {
    if (!result) {
        *out << "error ";
        PrintTo(result.error(), out);
    } else if constexpr (std::is_void_v<T>) {
        *out << "success";
    } else if constexpr (requires { *out << *result; }) {
        *out << "value " << *result;
    } else {
        *out << "a value";
    }
}

}  // namespace quillpost::contracts
