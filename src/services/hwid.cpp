/*
 * Hashes PROCESSOR_IDENTIFIER, or the fallback input when it is unset, not UTF-8 or blank, with
 * OpenSSL's SHA-256 and writes the digest as upper-case hex.
 */
#include "services/hwid.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <string_view>

#include "support/text.hpp"

namespace services::hwid {

namespace {

std::string sha256_upper_hex(std::string_view input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest yields an empty string.
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first: the byte 0x3C gives "3C".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string current_hwid() {
  const char* raw = std::getenv("PROCESSOR_IDENTIFIER");
  if (raw != nullptr) {
    const std::string_view value(raw);
    if (support::text::is_valid_utf8(value) && !support::text::trim(value).empty())
      return sha256_upper_hex(value);
  }
  return sha256_upper_hex(kFallbackInput);
}

}  // namespace services::hwid
