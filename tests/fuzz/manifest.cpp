// An install's manifests as a server sends them: the assembly manifest, the version
// metadata it points to and the asset index, planned the way an install plans them.
// Nothing planned may lie outside the folder it is planned for.
//
// Input: assembly manifest ==== version metadata ==== asset index ==== server profile

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "models/content.hpp"
#include "quiet_log.hpp"
#include "services/launcher/install/plan.hpp"
#include "services/launcher/install/policy.hpp"
#include "services/launcher/install/user_rules.hpp"
#include "services/launcher/manifest.hpp"
#include "support/json/access.hpp"
#include "support/json/codec.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace install = services::launcher::install;
namespace manifest = services::launcher::manifest;

// Reads the fourth part as a ServerProfile. If it does not read, a fixed fabric profile named
// Alpha is used, so every input still reaches the planning steps.
models::ServerProfile profile_from(std::string_view text) {
  if (auto read = json::read_text<models::ServerProfile>(text); read.ok()) return *read;
  models::ServerProfile profile;
  profile.name = "Alpha";
  profile.loader = "fabric";
  profile.minecraft_version = "1.20.1";
  profile.build_url = "https://files.example/builds/alpha";
  return profile;
}

// Every planned target is the base folder joined with a relative path that never climbs.
void check_inside(const install::SyncPlan& plan, const fs::path& base) {
  // Each target is made relative to base lexically, without touching the disk. For example, base
  // /nonexistent/fuzz/assembly and target /nonexistent/fuzz/assembly/mods/a.jar give mods/a.jar. A
  // target of /nonexistent/fuzz/x.jar gives ../x.jar and fails the climb check. A relative target
  // gives an empty result and fails the first check.
  for (const auto& [key, item] : plan) {
    const fs::path relative = fs::path(item.target_path).lexically_relative(base);
    fuzz::check(!relative.empty() && !relative.is_absolute(),
                "planned outside its folder: " + item.target_path);
    for (const auto& part : relative) {
      fuzz::check(part != "..", "planned path climbs: " + item.target_path);
    }
    fuzz::check(!item.url.empty(), "planned item without an address: " + item.relative_path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Set up before anything that could log.
  fuzz::quiet_launcher_log();
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 4);
  const auto assembly = json::parse(parts[0]);
  // An input whose first part is not JSON ends here, and nothing else runs.
  if (!assembly.ok()) return 0;
  const models::ServerProfile profile = profile_from(parts[3]);

  (void)install::manifest_version_string(*assembly);
  (void)install::derive_game_manifest_url(profile);
  // member is only asked of an object.
  const json::Json* payload = assembly->is_object() ? json::member(*assembly, "payload") : nullptr;
  // A missing payload, or one that is not an object, also ends the input.
  if (payload == nullptr || !payload->is_object()) return 0;

  const auto policy = install::parse_directory_policy(*payload, false, {});
  auto compiled = install::compile_manifest_policy(policy);
  // If the payload's own policy does not compile, nothing is planned.
  if (!compiled.ok()) return 0;
  // The compiled patterns are moved into the source context and not used again.
  const install::SyncSourceContext source{"base-assembly", policy.root, std::move(*compiled),
                                          install::SyncScope::Assembly};

  // The entries are copied so the platform filter and the loop below see the same list. A missing
  // or non-array files member leaves it empty.
  std::vector<json::Json> listed;
  if (const json::Json* files = json::member(*payload, "files"); files && files->is_array()) {
    listed.assign(files->begin(), files->end());
  }
  manifest::FileList files = manifest::filter_files_for_current_platform(listed);
  // Entries without a string path or url skip that helper. All results are discarded.
  for (const auto& entry : listed) {
    if (const auto path = json::string_member(entry, "path")) {
      (void)manifest::is_platform_specific_file_needed(*path);
      (void)manifest::relative_install_path(profile, *path);
      (void)manifest::maven_library_relative_path(*path);
    }
    if (const auto url = json::string_member(entry, "url")) {
      (void)manifest::asset_objects_base_url(*url);
    }
  }

  // The metadata step runs when version_metadata_url finds one for these files, or when the second
  // part is not empty. Even then, it runs only if that part parses.
  if (manifest::version_metadata_url(files, profile) || !parts[1].empty()) {
    if (const auto metadata = json::parse(parts[1]); metadata.ok()) {
      const auto index = json::parse(parts[2]);
      // Ignores the address asked for and answers every fetch with the parsed third part, or its
      // parse error, so no network is used.
      const manifest::JsonFetcher fetch = [&](const std::string&) -> support::Result<json::Json> {
        if (!index.ok()) return index.error();
        return *index;
      };
      (void)manifest::append_version_metadata_files(files, *metadata, fetch);
    }
  }

  // A fixed user, so the same input always plans the same way.
  install::InstallUserContext user;
  user.uuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
  user.nickname = "Steve";
  user.role_ids = {1, 7};
  user.role_categories = {"vip"};
  // Never created: check_inside compares paths lexically, so the folder need not exist.
  const fs::path base = "/nonexistent/fuzz/assembly";
  install::SyncPlan plan;
  (void)install::append_manifest_files_to_plan(plan, profile, base, files, policy.root, source, {},
                                               user);
  // The append's own result is discarded. Whatever it put into the plan, even before a failure, is
  // still checked.
  check_inside(plan, base);
  (void)install::build_effective_policy_set({source});
  return 0;
}
