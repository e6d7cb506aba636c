#include "services/optional_mods.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace services::optional_mods {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string selection_file_name(const models::ServerProfile& profile) {
  const std::string key =
      support::text::trim_lower(profile.server_name ? *profile.server_name : profile.name);
  std::string safe;
  for (std::size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (ascii_alnum(c)) {
      safe.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per character, however many bytes it takes.
    safe.push_back('_');
    ++i;
    if (c >= 0xC0) {
      while (i < key.size() && continuation(static_cast<unsigned char>(key[i]))) ++i;
    }
  }
  return fmt::format("optional_mods_{}.json", safe);
}

}  // namespace services::optional_mods
