/*
 * Finds the version description of an assembly under its "versions" folder and reads it with its
 * "inheritsFrom" chain merged in. find_version_json_path picks a folder from the profile's
 * Minecraft version and loader, and otherwise falls back to any folder that holds its own
 * "<name>/<name>.json". read_merged_version_object recurses through the parents up to
 * kMaxInheritanceDepth and lays each child over its parent with merge_json_values. stays_inside
 * checks every name from the profile or a file before it becomes a path, so none can lead outside
 * the versions folder.
 */
#include "services/launcher/runtime/version_json.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "services/launcher/log.hpp"
#include "support/debug_format.hpp"
#include "support/fs.hpp"
#include "support/json/codec.hpp"
#include "support/text.hpp"

namespace services::launcher::version {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// stat follows links, so a link to an existing target counts as present, while any failure,
// permission included, counts as absent.
bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The directories directly inside `dir` (links not followed), sorted by name bytes. None
// when the folder cannot be listed or an entry's type cannot be told.
std::optional<std::vector<std::string>> sorted_subdirectories(const fs::path& dir) {
  // The deleter closes the stream on every return, including the early nullopt.
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
  if (!stream) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(stream.get());
    if (e == nullptr) {
      // A failing read ends the listing; what was read so far is what the folder shows.
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems report no type in the entry; fstatat relative to the open folder with
    // AT_SYMLINK_NOFOLLOW tells, so a link to a folder is not counted as one.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(stream.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) names.emplace_back(name);
  }
  // Sorting makes the fallback picks below independent of readdir's order.
  std::sort(names.begin(), names.end());
  return names;
}

fs::path own_json(const fs::path& versions, const std::string& name) {
  return versions / name / (name + ".json");
}

}  // namespace

bool stays_inside(std::string_view relative) {
  // An absolute text is refused because appending it to a path would replace the base, and a NUL
  // is refused because c_str() would cut the name there.
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Using <= lets a trailing slash's empty component be examined: "a/" passes, "a/../b" fails, and
  // "a..b" passes because only a whole ".." component is refused.
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    if (relative.substr(start, end - start) == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::string> trimmed_string(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = support::text::trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<fs::path> find_version_json_path(const fs::path& assembly_data_directory,
                                               const models::ServerProfile& profile) {
  using support::text::trim_lower;
  // Both values are lower-cased so that the substring search below matches the lower-cased folder
  // names regardless of case.
  const std::string mc = trim_lower(profile.minecraft_version.value_or(""));
  const std::string loader = trim_lower(profile.loader.value_or(""));
  const fs::path versions = assembly_data_directory / "versions";
  if (!path_exists(versions)) return std::nullopt;

  // Without a loader the exact folder is tried first: mc "1.20.1" gives
  // versions/1.20.1/1.20.1.json.
  if (loader.empty() && !mc.empty()) {
    // A version such as "../x" forms "../x/../x.json", which is refused and logged; the search
    // then goes on to the listing below.
    if (stays_inside(mc + "/" + mc + ".json")) {
      const fs::path candidate = own_json(versions, mc);
      if (path_exists(candidate)) return candidate;
    } else {
      log_debug(fmt::format("version folder skipped: minecraftVersion {} leaves {}",
                            support::debug::quoted(mc), versions.string()));
    }
  }

  const auto dirs = sorted_subdirectories(versions);
  if (!dirs || dirs->empty()) return std::nullopt;
  for (const auto& name : *dirs) {
    // For example, the folder "Forge-1.20.1" matches loader "forge" and mc "1.20.1"; a folder must
    // contain every non-empty term.
    const std::string lower = support::text::to_lower(support::text::to_valid_utf8(name));
    if (!loader.empty() && lower.find(loader) == std::string::npos) continue;
    if (!mc.empty() && lower.find(mc) == std::string::npos) continue;
    const fs::path candidate = own_json(versions, name);
    if (path_exists(candidate)) return candidate;
  }
  // When nothing matched, the first folder in sorted order that has its own file is taken,
  // whatever the profile says.
  for (const auto& name : *dirs) {
    const fs::path candidate = own_json(versions, name);
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

support::Result<Json> read_merged_version_object(const fs::path& version_file,
                                                 const fs::path& assembly_data_directory,
                                                 std::uint32_t depth) {
  using support::Error;
  // The depth grows by one per parent, so a file that inherits from itself stops with this error
  // instead of recursing without end.
  if (depth > kMaxInheritanceDepth) {
    return Error(
        fmt::format("more than {} parents above {}", kMaxInheritanceDepth, version_file.string()));
  }
  auto text = support::fs::read_utf8_file(version_file);
  if (!text) {
    return std::move(text).error().context(fmt::format("failed to read {}", version_file.string()));
  }
  // The shared reader refuses nesting past a fixed depth, so no walk below (the merge,
  // a copy, a lookup) can run out of stack on a hostile file.
  auto parsed = support::json::parse(*text);
  if (!parsed) {
    return std::move(parsed).error().context(
        fmt::format("failed to parse {}", version_file.string()));
  }
  Json value = std::move(parsed).value();
  // A non-object value, or one without a non-empty string "inheritsFrom", is returned unmerged.
  if (!value.is_object()) return value;
  const auto it = value.find("inheritsFrom");
  if (it == value.end() || !it->is_string()) return value;
  const std::string parent = support::text::trim(it->get_ref<const std::string&>());
  if (parent.empty()) return value;
  if (!stays_inside(parent + "/" + parent + ".json")) {
    log_debug(fmt::format("version json parent skipped: inheritsFrom {} leaves {}",
                          support::debug::quoted(parent), assembly_data_directory.string()));
    return Error(fmt::format("inheritsFrom {} leaves {}", support::debug::quoted(parent),
                             assembly_data_directory.string()));
  }
  // The parent is looked up in the assembly's versions folder, not next to the child, and any
  // error in the chain fails the whole read.
  TRY(Json merged_parent,
      read_merged_version_object(own_json(assembly_data_directory / "versions", parent),
                                 assembly_data_directory, depth + 1));
  // The child is the overlay, so its values win over the parent's.
  return merge_json_values(std::move(merged_parent), std::move(value));
}

std::optional<Json> load_merged_version_object(const fs::path& version_file,
                                               const fs::path& assembly_data_directory,
                                               std::uint32_t depth) {
  auto merged = read_merged_version_object(version_file, assembly_data_directory, depth);
  // The error text is dropped; callers of this form only learn that no object could be had.
  if (!merged) return std::nullopt;
  return std::move(merged).value();
}

Json merge_json_values(Json base, Json overlay) {
  // When either side is not an object, the overlay wins whole, even when it is null.
  if (!base.is_object() || !overlay.is_object()) return overlay;
  for (auto& [key, value] : overlay.items()) {
    auto existing = base.find(key);
    if (existing == base.end()) {
      base[key] = std::move(value);
    } else if (existing->is_object() && value.is_object()) {
      *existing = merge_json_values(std::move(*existing), std::move(value));
    } else if (existing->is_array() && value.is_array()) {
      // Arrays are joined parent first: parent ["a"] and child ["b"] give ["a", "b"], and
      // duplicates are kept.
      for (auto& element : value) existing->push_back(std::move(element));
    } else {
      *existing = std::move(value);
    }
  }
  return base;
}

}  // namespace services::launcher::version
