#pragma once
// The version JSON of an installed assembly as the launch reads it: finding the file for
// a server, loading it with its "inheritsFrom" parents and merging each parent under its
// child. These are the version-JSON functions of services::launcher::version; the
// directory functions of that namespace live in services/launcher/version.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "support/error.hpp"

namespace services::launcher::version {

// Chains longer than this many parents give no result.
inline constexpr std::uint32_t kMaxInheritanceDepth = 8;

// True when a relative path taken from downloaded data stays below the folder it is
// joined to: not absolute, no ".." component, no NUL. Version files, library paths and
// version ids are downloaded data, so none of them may name a file elsewhere.
bool stays_inside(std::string_view relative);

// The string member `key` of a version-JSON object, trimmed; none when the value is not
// an object, or the member is missing, not a string or blank.
std::optional<std::string> trimmed_string(const nlohmann::json& object, const char* key);

// The version file of the server under <data dir>/versions: versions/<mc>/<mc>.json when
// the server names no loader, else the first folder (in byte order of the names) whose
// lower-cased name contains the loader and the game version and holds <name>/<name>.json,
// else the first folder that holds its own JSON. None when nothing fits.
std::optional<std::filesystem::path> find_version_json_path(
    const std::filesystem::path& assembly_data_directory, const models::ServerProfile& profile);

// The version file merged with its parents (each parent at versions/<id>/<id>.json of the
// same data directory). None when a file of the chain cannot be read or parsed, when a
// parent is missing, when the chain is longer than kMaxInheritanceDepth parents or loops,
// and when an "inheritsFrom" id would lead out of the data directory.
std::optional<nlohmann::json> load_merged_version_object(
    const std::filesystem::path& version_file, const std::filesystem::path& assembly_data_directory,
    std::uint32_t depth);

// The same, with the reason when there is no result: the file of the chain that could not
// be read or parsed (a document nested deeper than the JSON reader's limit is refused
// there), the parent that leads out of the data directory, or a chain too long.
support::Result<nlohmann::json> read_merged_version_object(
    const std::filesystem::path& version_file, const std::filesystem::path& assembly_data_directory,
    std::uint32_t depth);

// Objects merge member by member (arrays concatenate, base first; other values of the
// overlay replace the base's); anything else is the overlay.
nlohmann::json merge_json_values(nlohmann::json base, nlohmann::json overlay);

}  // namespace services::launcher::version
