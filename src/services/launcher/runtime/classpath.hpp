#pragma once
// The game's classpath: the libraries the version's rules allow, a scan of the libraries
// folder when none of them exists, and the version's client jar. Only existing files are
// listed.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace services::launcher::runtime {

using ClasspathEntries = std::vector<std::string>;
using SeenEntries = std::unordered_set<std::string>;

// Fails only when the fallback scan of the libraries folder fails ("failed to read {}").
// A library path or version id that would lead out of the data directory is left out
// with a log line.
support::Result<ClasspathEntries> collect_classpath_entries(
    const std::filesystem::path& assembly_data_directory, const std::filesystem::path& version_file,
    const nlohmann::json& merged_version);

// Appends the path's text when something exists there and the text is new.
void append_unique_classpath_entry(ClasspathEntries& entries, SeenEntries& seen,
                                   const std::filesystem::path& path);

// Adds every "*.jar" below the folder whose name has no "-natives-", depth first in
// listing order, without following links into folders. A missing folder adds nothing.
support::Status collect_jar_files_recursive(const std::filesystem::path& folder,
                                            ClasspathEntries& entries, SeenEntries& seen);

}  // namespace services::launcher::runtime
