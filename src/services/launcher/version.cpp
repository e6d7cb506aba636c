/*
 * Turns a server's display name into a folder name, builds the assembly's data and game
 * directories from that name, and removes a directory tree without following a link at its root.
 * plain_assembly_name maps and collapses the characters, and sanitize_assembly_name adds the hash
 * suffix from with_non_ascii_suffix to non-ASCII names. Both directory functions go through
 * sanitize_assembly_name, so they always agree on the folder.
 */
#include "services/launcher/version.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace services::launcher::version {

namespace fs = std::filesystem;
using support::Error;
using support::Status;

namespace {

bool kept_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Length of the UTF-8 character starting with this byte (an invalid byte counts alone).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // Lead bytes 0xF0–0xF7, 0xE0–0xEF and 0xC0–0xDF start 4-, 3- and 2-byte sequences; for "é" (0xC3
  // 0xA9) this gives 2.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (b >= 0xF0 && b < 0xF8) {
    len = 4;
  } else if (b >= 0xE0 && b < 0xF0) {
    len = 3;
  } else if (b >= 0xC0 && b < 0xE0) {
    len = 2;
  }
  // A sequence cut off by the end of the string, or holding a byte that is not 10xxxxxx, counts as
  // one byte, so the caller always moves forward.
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string plain_assembly_name(std::string_view name) {
  const std::string trimmed = support::text::trim(name);
  if (trimmed.empty()) return "default";
  std::string mapped;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x80 && kept_ascii(c)) {
      mapped.push_back(static_cast<char>(c));
      ++i;
    } else {
      mapped.push_back('_');
      // A whole character becomes a single "_", so "Ж1" gives "_1".
      i += utf8_length(trimmed, i);
    }
  }
  std::string collapsed;
  for (const char c : mapped) {
    // Runs of "_" collapse whatever produced them, so "a__Ж" gives "a_".
    if (c == '_' && !collapsed.empty() && collapsed.back() == '_') continue;
    collapsed.push_back(c);
  }
  // Joined to a path, "." or ".." would name the assembly folder itself or its parent.
  if (collapsed == "." || collapsed == "..") return "default";
  return collapsed;
}

std::string sanitize_assembly_name(std::string_view name) {
  const std::string trimmed = support::text::trim(name);
  // The suffix hashes the trimmed name, so " Ж" and "Ж" share one folder.
  return with_non_ascii_suffix(plain_assembly_name(trimmed), trimmed);
}

std::string with_non_ascii_suffix(std::string safe, std::string_view original) {
  const bool ascii = std::all_of(original.begin(), original.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return safe;
  return safe + "-" + support::sha256_hex(original).substr(0, 8);
}

fs::path assembly_data_directory(const fs::path& base, const models::ServerProfile& profile) {
  return base / "game_data" / "assembly" / sanitize_assembly_name(profile.name);
}

fs::path assembly_game_directory(const fs::path& base, const models::ServerProfile& profile) {
  return base / "game" / "assembly" / sanitize_assembly_name(profile.name);
}

Status remove_directory_if_exists(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const auto failed = [&](int err) {
    return Error::from_errno(err).context(fmt::format("failed to remove {}", path.string()));
  };
  struct stat link {};
  // lstat looks at the entry itself, so a link at the path is unlinked and its target is left
  // untouched.
  if (::lstat(path.c_str(), &link) != 0) return failed(errno);
  if (S_ISLNK(link.st_mode)) {
    // ENOENT means the link is already gone, which is the result this call wants.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
    return {};
  }
  return support::fs::remove_tree(path).context(fmt::format("failed to remove {}", path.string()));
}

}  // namespace services::launcher::version
