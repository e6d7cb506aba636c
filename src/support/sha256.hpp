#pragma once
// Incremental SHA-256 (OpenSSL EVP): feed pieces as they arrive, read the digest once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace support {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }

  // Ends the digest; the object is spent afterwards (reset() starts it again).
  std::array<std::uint8_t, 32> finish();
  // finish() as 64 lower-case hex digits.
  std::string finish_hex();

  void reset();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

// Lower-case hex of any bytes.
std::string to_hex(const std::uint8_t* data, std::size_t size);

// The digest of a whole text, lower-case hex.
std::string sha256_hex(std::string_view data);

}  // namespace support
