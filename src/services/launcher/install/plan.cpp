/*
 * Turns manifest file entries and the selected optional mods into a SyncPlan keyed by scope and
 * normalized path. Each manifest entry has its path made relative to the install folder, its root
 * prefix taken off and the result sanitized, then passes the reserved-name check, the source's
 * compiled policy and, when someone is signed in, the user rules before it becomes a
 * ManifestWorkItem carrying the expected digest and size and any record from the previous state.
 * register_plan_item lets several sources name the same key only when their items agree; any
 * difference fails the plan. The file also derives manifest version text, the game manifest
 * address, explicit file modes and the optional mods' source context.
 */
#include "services/launcher/install/plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/manifest.hpp"
#include "services/launcher/runtime/natives.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace services::launcher::install {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using support::Error;
using support::Result;
using support::Status;

namespace {

void log_skipped(std::string_view reason, std::string_view path, std::string_view url) {
  log_debug(fmt::format("manifest file skipped reason={} path={} url={}", reason, path, url));
}

// The launcher's own files in an assembly's folders: a manifest that names one would
// overwrite the tracked state or the natives stamp, replace a lock file (whose holders
// would then no longer meet other launchers), or plant a file that the removal of
// abandoned temporaries deletes again. A path that only passes through one of those names
// is theirs too: it would put a folder where the file belongs, and every later write of
// the state or the stamp would fail on it. The state, the stamp and the locks live in the
// data folder; temporaries lie beside any file of either folder. Compared without letter
// case, as the target's file system does.
bool is_reserved_path(SyncScope scope, std::string_view match_path) {
  // Only A to Z are folded; other bytes stay as they are, so the temporary-name test below sees
  // the lowercase form.
  std::string lower(match_path);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view path(lower);
  const std::string stamp = std::string("natives/") + runtime::kNativesStampName;
  std::size_t start = 0;
  // Walks the path one segment at a time: `leading` is everything before the current slash, `name`
  // the current segment. For "natives/<stamp>/x", index 0 gives "natives", and index 1 gives
  // "natives/<stamp>", which matches even though more follows.
  for (std::size_t index = 0;; ++index) {
    const auto slash = path.find('/', start);
    const std::string_view leading = path.substr(0, slash);
    const std::string_view name = leading.substr(start);
    // A temporary-looking segment is reserved in either scope and at any depth.
    if (support::fs::may_be_temp_file_name(name)) return true;
    if (scope == SyncScope::Assembly) {
      using support::text::equals_ascii_ci;
      // Only the first segment is compared with the state and lock names, and only for the data
      // folder's scope.
      if (index == 0 && (equals_ascii_ci(leading, kProfileStateFileName) ||
                         equals_ascii_ci(leading, kAssemblyLockName) ||
                         equals_ascii_ci(leading, kInstallLockName))) {
        return true;
      }
      if (index == 1 && equals_ascii_ci(leading, stamp)) return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// Absent, non-string and blank values all give an empty string, so callers treat them alike.
std::string trimmed_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return support::text::trim(value->get_ref<const std::string&>());
}

const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "///a" gives "a"; a path of slashes only gives "".
std::string strip_leading_slashes(std::string s) {
  const auto first = s.find_first_not_of('/');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// A negative integer, a fraction and anything that is not a number give 0.
std::uint64_t entry_size(const Json* value) {
  if (value == nullptr) return 0;
  // Integers are checked before anything else: -5 gives 0, and 2.5 gives 0 because a float is not
  // an integer type here.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(value->get<std::int64_t>(), 0));
  return 0;
}

void copy_tracked(ManifestWorkItem& item, const PreviousStateIndex& previous) {
  // Looks up the previous record by the same key the plan uses; without one the item's tracked
  // fields keep their initial values.
  const auto it = previous.find(plan_key(item));
  if (it == previous.end()) return;
  item.tracked = true;
  item.tracked_sha256 = it->second.sha256;
  item.tracked_size = it->second.size;
  item.tracked_modified_unix_ms = it->second.modified_unix_ms;
}

// The path with the root prefix taken off: the root itself leaves nothing, "root/x"
// leaves "x", anything else stays.
std::string strip_root_prefix(std::string path, const std::optional<std::string>& root_prefix) {
  // With root "mods": "mods" gives "", "mods/a.jar" gives "a.jar" and "modsx/a" stays. A root made
  // only of slashes changes nothing.
  if (!root_prefix) return path;
  const std::string root = support::text::trim(*root_prefix);
  if (root.empty()) return path;
  if (path == root) return {};
  const auto first = root.find_first_not_of('/');
  if (first == std::string::npos) return path;
  const auto last = root.find_last_not_of('/');
  const std::string bare = root.substr(first, last - first + 1);
  if (path.starts_with(bare + "/")) return path.substr(bare.size() + 1);
  return path;
}

// Why the source's policy leaves a path out ("preserve" for the blacklist and the
// preserve list, "policy_excluded" outside a whitelist); empty when it is wanted.
std::string_view policy_skip_reason(const CompiledManifestPolicy& policy,
                                    const std::string& match) {
  // The blacklist and preserve list are checked first, so a path that also matches the whitelist
  // is still preserved.
  if (set_matches(policy.blacklist_set, match) || set_matches(policy.preserve_set, match)) {
    return "preserve";
  }
  if (!policy.whitelist.empty() && !set_matches(policy.whitelist_set, match)) {
    return "policy_excluded";
  }
  return {};
}

// The file name an optional mod's file lands under in "mods/": its path, else the last
// piece of its address; none when neither gives one.
std::optional<std::string> optional_mod_file_name(const models::OptionalModFile& file) {
  // An explicit path is taken as written, slashes included; otherwise an address ending in
  // ".../a.jar" gives "a.jar", and one ending in '/' gives none.
  std::string name = file.path ? support::text::trim(*file.path) : std::string();
  if (!name.empty()) return name;
  const std::string url = support::text::trim(file.url);
  if (url.empty()) return std::nullopt;
  const auto slash = url.rfind('/');
  name = support::text::trim(slash == std::string::npos ? url : url.substr(slash + 1));
  if (name.empty()) return std::nullopt;
  return name;
}

// How an optional mod's file is kept, the file's own flags and mode before the mod's;
// none when it is preserved (never installed).
std::optional<SyncFileMode> optional_mod_file_mode(const models::OptionalModFile& file,
                                                   const models::OptionalMod& mod) {
  const auto flag = [](const std::optional<bool>& b) { return b.value_or(false); };
  // Preserve on either the file or the mod wins over seed and install-once, and those win over any
  // mode text. The mod's mode is read only when the file's text does not parse, and text that
  // parses as nothing falls back to Managed.
  if (flag(file.preserve) || flag(mod.preserve)) return std::nullopt;
  if (flag(file.seed) || flag(file.install_once) || flag(mod.seed) || flag(mod.install_once)) {
    return SyncFileMode::Seed;
  }
  auto explicit_mode = parse_explicit_mode(file.mode);
  if (!explicit_mode) explicit_mode = parse_explicit_mode(mod.mode);
  const ExplicitMode m = explicit_mode.value_or(ExplicitMode::Managed);
  if (m == ExplicitMode::Ignore) return std::nullopt;
  return m == ExplicitMode::Seed ? SyncFileMode::Seed : SyncFileMode::Managed;
}

}  // namespace

SyncFileKey plan_key(const ManifestWorkItem& item) {
  // Because the key uses the normalized path, two spellings that normalize alike collide and go
  // through the comparison in register_plan_item.
  return SyncFileKey{item.scope, normalize_match_path(item.relative_path)};
}

Status register_plan_item(SyncPlan& plan, ManifestWorkItem item) {
  SyncFileKey key = plan_key(item);
  const auto it = plan.find(key);
  if (it == plan.end()) {
    plan.emplace(std::move(key), std::move(item));
    return {};
  }
  const ManifestWorkItem& kept = it->second;
  // A duplicate is dropped and the first source stays recorded only when digest, size, address,
  // mode and managed flag all match; the tracked fields are not compared.
  if (kept.expected_sha256 == item.expected_sha256 && kept.expected_size == item.expected_size &&
      kept.url == item.url && kept.mode == item.mode &&
      kept.managed_by_policy == item.managed_by_policy) {
    log_debug(fmt::format(
        "sync plan deduped scope={} path={} mode={} kept_source={} duplicate_source={}",
        scope_text(key.scope), key.path, mode_text(kept.mode), kept.source, item.source));
    return {};
  }
  // Any other difference, even just the address, is an error that ends the whole plan.
  return Error(fmt::format("sync conflict for {}:{} between {} and {}", scope_text(key.scope),
                           key.path, kept.source, item.source));
}

Status append_manifest_files_to_plan(SyncPlan& plan, const models::ServerProfile& profile,
                                     const fs::path& base_directory, std::vector<Json> files,
                                     const std::optional<std::string>& root_prefix,
                                     const SyncSourceContext& source,
                                     const PreviousStateIndex& previous,
                                     const std::optional<InstallUserContext>& user) {
  const CompiledManifestPolicy& policy = source.policy;
  // Each entry is moved out of the list as it is read. Entries that are not objects or have no
  // path abort the whole list, while the skips below only log.
  for (Json& listed : files) {
    const Json entry = std::move(listed);
    if (!entry.is_object()) return Error("manifest file entry is not an object");
    const std::string manifest_path = trimmed_string(member(entry, "path"));
    if (manifest_path.empty()) return Error("manifest file path is empty");

    // The profile maps the manifest path first; the root prefix is removed after trimming and
    // after leading slashes are stripped.
    std::string relative = strip_leading_slashes(
        support::text::trim(manifest::relative_install_path(profile, manifest_path)));
    relative = strip_root_prefix(std::move(relative), root_prefix);
    const std::string logged_url = trimmed_string(member(entry, "url"));
    if (relative.empty()) {
      log_skipped("empty_relative_path", manifest_path, logged_url);
      continue;
    }

    // A path that fails sanitizing aborts the list rather than being skipped.
    TRY(std::string sanitized, sanitize_relative_path(relative));
    const std::string match = normalize_match_path(sanitized);
    if (is_reserved_path(source.scope, match)) {
      log_skipped("reserved_path", sanitized, logged_url);
      continue;
    }

    if (const auto reason = policy_skip_reason(policy, match); !reason.empty()) {
      log_skipped(reason, sanitized, logged_url);
      continue;
    }
    const SyncFileMode mode =
        set_matches(policy.seed_set, match) ? SyncFileMode::Seed : SyncFileMode::Managed;

    // User rules apply only when someone is signed in.
    if (user && !user_rules_allow(entry, *user)) {
      log_skipped("user_rule_excluded", sanitized, logged_url);
      continue;
    }

    const std::string url = trimmed_string(member(entry, "url"));
    // The address is checked only after every skip, so an entry left out earlier never fails for
    // lacking one.
    if (url.empty()) return Error(fmt::format("manifest file url is empty for {}", sanitized));

    ManifestWorkItem item;
    item.scope = source.scope;
    item.root = source.root;
    item.source = source.label;
    item.mode = mode;
    item.target_path = base_directory / sanitized;
    item.relative_path = sanitized;
    item.url = url;
    // Lowercased; empty means the manifest gave no digest.
    item.expected_sha256 = support::text::to_lower(trimmed_string(member(entry, "sha256")));
    item.expected_size = entry_size(member(entry, "size"));
    // Stays false whenever the policy's managed list is empty, whatever the compiled set holds.
    item.managed_by_policy = !policy.managed.empty() && set_matches(policy.managed_set, match);
    copy_tracked(item, previous);
    TRY_VOID(register_plan_item(plan, std::move(item)));
  }
  return {};
}

// Booleans give "true" or "false" and numbers their JSON text (1.5 gives "1.5"); blank strings,
// arrays, objects and null give none.
std::optional<std::string> value_to_string(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (value.is_string()) {
    std::string t = support::text::trim(value.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

std::optional<std::string> manifest_version_string(const Json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  // A top-level "version" that yields text wins; otherwise payload.version is tried.
  if (const Json* v = member(manifest, "version")) {
    if (auto text = value_to_string(*v)) return text;
  }
  const Json* payload = member(manifest, "payload");
  if (payload == nullptr || !payload->is_object()) return std::nullopt;
  if (const Json* v = member(*payload, "version")) return value_to_string(*v);
  return std::nullopt;
}

std::optional<std::string> derive_game_manifest_url(const models::ServerProfile& profile) {
  if (!profile.build_url) return std::nullopt;
  std::string base = support::text::trim(*profile.build_url);
  if (base.empty()) return std::nullopt;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/game/manifest.tvl";
}

std::optional<ExplicitMode> parse_explicit_mode(const std::optional<std::string>& text) {
  // Unrecognised text gives none, so the caller can fall back to another source of the mode.
  if (!text) return std::nullopt;
  const std::string t = support::text::trim_lower(*text);
  if (t == "managed") return ExplicitMode::Managed;
  if (t == "seed" || t == "installonce" || t == "install_once" || t == "install-once")
    return ExplicitMode::Seed;
  if (t == "ignore" || t == "preserve") return ExplicitMode::Ignore;
  return std::nullopt;
}

Result<SyncSourceContext> optional_mod_source_context() {
  // Everything under "mods" is managed with cleanup on, in the game folder's scope.
  ManifestDirectoryPolicy policy;
  policy.root = "mods";
  policy.managed = {"mods"};
  policy.cleanup = true;
  TRY(CompiledManifestPolicy compiled, compile_manifest_policy(policy));
  return SyncSourceContext{"optional-mods", "mods", std::move(compiled), SyncScope::Game};
}

Status append_optional_mods_to_plan(SyncPlan& plan, const fs::path& game_directory,
                                    const std::vector<models::OptionalMod>& mods,
                                    const PreviousStateIndex& previous) {
  for (const auto& mod : mods) {
    // The per-mod label names the mod in dedupe logs and conflict errors.
    const std::string source = "optional-mod:" + support::text::trim(mod.id);
    for (const auto& file : mod.files) {
      const auto name = optional_mod_file_name(file);
      if (!name) continue;
      std::string relative = normalize_match_path(*name);
      // "a.jar" becomes "mods/a.jar"; "mods/a.jar" is left as it is.
      if (!relative.starts_with("mods/")) relative = "mods/" + relative;
      TRY(std::string sanitized, sanitize_relative_path(relative));
      // In game scope only temporary-looking names are reserved.
      if (is_reserved_path(SyncScope::Game, normalize_match_path(sanitized))) {
        log_skipped("reserved_path", sanitized, support::text::trim(file.url));
        continue;
      }

      // The mode is decided before the address is checked, so a preserved file without an address
      // is logged as "preserve".
      const std::optional<SyncFileMode> mode = optional_mod_file_mode(file, mod);
      const std::string url = support::text::trim(file.url);
      if (!mode) {
        log_skipped("preserve", sanitized, url);
        continue;
      }
      // Unlike a manifest entry, an optional mod file without an address is skipped rather than
      // failing the plan.
      if (url.empty()) {
        log_skipped("optional_missing_url", sanitized, "<empty>");
        continue;
      }

      ManifestWorkItem item;
      item.scope = SyncScope::Game;
      item.root = "mods";
      item.source = source;
      item.mode = *mode;
      item.target_path = game_directory / sanitized;
      item.relative_path = sanitized;
      item.url = url;
      item.expected_sha256 = file.sha256 ? support::text::trim_lower(*file.sha256) : std::string();
      item.expected_size = file.size.value_or(0);
      // Optional mod files are always marked managed, which matches the "mods" managed list of
      // their source.
      item.managed_by_policy = true;
      copy_tracked(item, previous);
      TRY_VOID(register_plan_item(plan, std::move(item)));
    }
  }
  return {};
}

}  // namespace services::launcher::install
