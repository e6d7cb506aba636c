/*
 * Builds the Java class path for launching an assembly from its merged version JSON.
 * collect_classpath_entries first takes each library the rules allow, by its download path or
 * Maven name below the libraries folder. Only when none of these exists does it scan that folder
 * for jar files instead. It then adds the version's client jar and jars named after the version
 * file, its "jar" field and its "id" field. Each candidate goes through a seen set of path texts,
 * so a path is added once, in the order first met, and only when it exists.
 */
#include "services/launcher/runtime/classpath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "services/launcher/log.hpp"
#include "services/launcher/manifest.hpp"
#include "services/launcher/runtime/rules.hpp"
#include "services/launcher/runtime/version_json.hpp"
#include "support/debug_format.hpp"
#include "support/text.hpp"

namespace services::launcher::runtime {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using support::Error;
using support::Status;
using version::trimmed_string;

namespace {

// This text is both the class-path entry and the key checked in the seen set.
std::string path_text(const fs::path& p) {
  return support::text::to_valid_utf8(p.native());
}

// The library's path below the libraries folder, or none when it has no usable one.
std::optional<std::string> library_relative_path(const Json& library) {
  // An artifact object in a non-empty downloads block decides alone: when its path is missing or
  // blank, the result is none and the name is not tried.
  const auto downloads = library.find("downloads");
  if (downloads != library.end() && downloads->is_object() && !downloads->empty()) {
    const auto artifact = downloads->find("artifact");
    if (artifact != downloads->end() && artifact->is_object()) {
      return trimmed_string(*artifact, "path");
    }
  }
  const auto name = library.find("name");
  if (name == library.end() || !name->is_string()) return std::nullopt;
  return manifest::maven_library_relative_path(name->get_ref<const std::string&>());
}

void append_version_jar(ClasspathEntries& entries, SeenEntries& seen, const fs::path& data_dir,
                        const std::string& id, const char* what) {
  // For example, id "1.20.1" gives data_dir/versions/1.20.1/1.20.1.jar; the relative path is
  // checked with stays_inside first.
  if (!version::stays_inside(id + "/" + id + ".jar")) {
    log_debug(fmt::format("classpath candidate skipped: {} {} leaves {}", what,
                          support::debug::quoted(id), data_dir.string()));
    return;
  }
  append_unique_classpath_entry(entries, seen, data_dir / "versions" / id / (id + ".jar"));
}

}  // namespace

void append_unique_classpath_entry(ClasspathEntries& entries, SeenEntries& seen,
                                   const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link counts when its target exists; anything stat cannot reach is
  // left out without error.
  if (::stat(path.c_str(), &st) != 0) return;
  std::string text = path_text(path);
  // insert reports whether the text was new, so a repeated path keeps its first place.
  if (seen.insert(text).second) entries.push_back(std::move(text));
}

Status collect_jar_files_recursive(const fs::path& folder, ClasspathEntries& entries,
                                   SeenEntries& seen) {
  struct stat st {};
  // A missing folder adds nothing and is no error.
  if (::stat(folder.c_str(), &st) != 0) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) {
    return Error::from_errno(errno).context(fmt::format("failed to read {}", folder.string()));
  }
  for (;;) {
    // errno is cleared before each readdir, because a null return means either the end or a
    // failure, and only errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::from_errno(errno);
      return {};
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // When the file system gives no type, fstatat without following links decides, so a link to a
    // folder is never descended into.
    if (e->d_type == DT_UNKNOWN) {
      struct stat entry {};
      if (::fstatat(::dirfd(dir.get()), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::from_errno(errno);
      }
      is_dir = S_ISDIR(entry.st_mode);
    }
    const fs::path child = folder / std::string(name);
    if (is_dir) {
      TRY_VOID(collect_jar_files_recursive(child, entries, seen));
      continue;
    }
    // Jars are taken in the order readdir returns them, not sorted.
    if (!support::text::is_valid_utf8(name) || !name.ends_with(".jar") ||
        name.find("-natives-") != std::string_view::npos) {
      continue;
    }
    std::string text = path_text(child);
    if (seen.insert(text).second) entries.push_back(std::move(text));
  }
}

support::Result<ClasspathEntries> collect_classpath_entries(const fs::path& assembly_data_directory,
                                                            const fs::path& version_file,
                                                            const Json& merged_version) {
  ClasspathEntries entries;
  SeenEntries seen;
  const fs::path libraries = assembly_data_directory / "libraries";

  const auto list =
      merged_version.is_object() ? merged_version.find("libraries") : merged_version.end();
  if (merged_version.is_object() && list != merged_version.end() && list->is_array()) {
    for (const auto& library : *list) {
      if (!library.is_object()) continue;
      const auto rules = library.find("rules");
      // rules_allow is asked only when rules is an array; a library without rules is kept.
      if (rules != library.end() && rules->is_array() && !rules_allow(*rules, nullptr)) continue;
      const auto relative = library_relative_path(library);
      if (!relative) continue;
      if (!version::stays_inside(*relative)) {
        log_debug(fmt::format("classpath library skipped: path {} leaves {}",
                              support::debug::quoted(*relative), libraries.string()));
        continue;
      }
      append_unique_classpath_entry(entries, seen, libraries / *relative);
    }
  }
  // The scan runs whenever the list gave no existing file, including when there is no list at all.
  if (entries.empty()) TRY_VOID(collect_jar_files_recursive(libraries, entries, seen));

  const fs::path version_dir = version_file.parent_path();
  // Version jars come after the libraries, and any already added is dropped by the seen set. For
  // example, version_file ".../1.20.1.json" adds "client.jar", then "1.20.1.jar", from the same
  // folder.
  append_unique_classpath_entry(entries, seen, version_dir / "client.jar");
  const std::string stem = version_file.stem().native();
  // A stem that is not valid UTF-8 is skipped.
  if (support::text::is_valid_utf8(stem)) {
    append_unique_classpath_entry(entries, seen, version_dir / (stem + ".jar"));
  }
  if (merged_version.is_object()) {
    if (auto jar = trimmed_string(merged_version, "jar")) {
      append_version_jar(entries, seen, assembly_data_directory, *jar, "jar");
    }
    if (auto id = trimmed_string(merged_version, "id")) {
      append_version_jar(entries, seen, assembly_data_directory, *id, "id");
    }
  }
  return entries;
}

}  // namespace services::launcher::runtime
