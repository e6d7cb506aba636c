/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. A Sha256 owns one digest context:
 * construction or reset() starts a digest, update() adds bytes, and finish() writes the 32-byte
 * result. finish_hex and sha256_hex turn that result into lowercase hex through to_hex.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace support {

namespace {

// A failing EVP call on SHA-256 means the library itself is broken; nothing sensible
// can continue from there.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  // Starting the digest here lets update() be called straight after construction.
  reset();
}

Sha256::~Sha256() {
  if (ctx_ != nullptr) EVP_MD_CTX_free(ctx_);
}

// The moved-from object keeps a null context, which the destructor passes over.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    if (ctx_ != nullptr) EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::reset() {
  check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
}

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0) return;
  check(EVP_DigestUpdate(ctx_, data, size));
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // The context is not restarted here, so another digest from this object needs reset() first.
  check(EVP_DigestFinal_ex(ctx_, out.data(), &len));
  return out;
}

std::string Sha256::finish_hex() {
  const auto d = finish();
  return to_hex(d.data(), d.size());
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0xa5 gives "a5".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish_hex();
}

}  // namespace support
