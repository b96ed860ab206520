#pragma once
// The certificate authorities that every mail connection verifies its server against: Debian's bundle of the
// public web roots, loaded into the program's own store (never the platform's verification paths), plus any
// authority that the provider's builder adds (tests do, with a CA made for the test).

#include <memory>
#include <span>
#include <string>
#include <vector>

struct x509_st;
struct x509_store_st;

namespace quillpost::imap {

class TrustRoots {
  public:
    TrustRoots() = default;
    // The system bundle (where it exists) and the PEM texts given; a PEM that does not parse is left out.
    [[nodiscard]] static TrustRoots system_and(std::span<const std::string> extra_pem);
    // Only the PEM texts given.
    [[nodiscard]] static TrustRoots from_pem(std::span<const std::string> pem);

    // A fresh store holding every root; the caller owns it.
    [[nodiscard]] x509_store_st* new_store() const;
    [[nodiscard]] std::size_t size() const noexcept { return roots_.size(); }

  private:
    void add_pem(const std::string& pem);
    std::vector<std::shared_ptr<x509_st>> roots_;
};

}  // namespace quillpost::imap
