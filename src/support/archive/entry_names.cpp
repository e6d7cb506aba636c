/*
 * Splits entry names the way the platform does and judges them lexically, without touching the
 * disk. has_enclosed_name tracks depth and refuses any name that climbs above its start, while
 * plain_components resolves "." and ".." into the plain names that a destination walk takes.
 */
#include "support/archive/entry_names.hpp"

namespace support::archive {

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // A leading run such as "///a" gives "/" and then "a".
  if (!path.empty() && path.front() == '/') {
    out.emplace_back("/");
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool first = out.empty();
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    // "." survives only as the first component, so "./a/." gives ".", "a".
    if (!part.empty() && (part != "." || first)) out.emplace_back(part);
    if (!part.empty()) first = false;
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

bool has_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  long depth = 0;
  for (const auto& part : path_components(name)) {
    if (part == "/") return false;
    if (part == "..") {
      // "a/../.." reaches depth -1 here and is refused, while "a/../b" passes.
      if (--depth < 0) return false;
    } else if (part != ".") {
      ++depth;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> plain_components(std::string_view relative) {
  std::vector<std::string> out;
  for (auto& part : path_components(relative)) {
    if (part == "/") return std::nullopt;
    if (part == ".") continue;
    if (part == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace support::archive
