#include "services/launcher/install/install.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/install/download_phase.hpp"
#include "services/launcher/install/plan.hpp"
#include "services/launcher/install/policy.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/install/reconcile.hpp"
#include "services/launcher/install/user_rules.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "support/debug_format.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace services::launcher::install {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using support::Error;
using support::Result;
using support::Status;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void emit(const state::App& app, std::uint8_t percent, std::string detail) {
  emit_progress(app, progress("install", percent, std::move(detail)));
}

Status create_directory(const fs::path& dir, const char* failure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::from_errno(ec.value()).context(failure);
  return {};
}

// "payload"."files" when it is an array, else nothing.
std::vector<Json> payload_files(const Json& payload) {
  const auto it = payload.find("files");
  if (it == payload.end() || !it->is_array()) return {};
  return std::vector<Json>(it->begin(), it->end());
}

Result<SyncSourceContext> manifest_source(const Json& payload, std::string label, SyncScope scope) {
  const ManifestDirectoryPolicy policy = parse_directory_policy(payload, false, {});
  TRY(CompiledManifestPolicy compiled, compile_manifest_policy(policy));
  return SyncSourceContext{std::move(label), policy.root, std::move(compiled), scope};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// A killed run leaves the temporary files of its downloads behind, and nothing else would
// ever remove one whose target stays unchanged. None in this assembly's folders can belong
// to a running install (a second install of it is refused). The agent folder is shared by
// all assemblies and by the launch, so it is only cleaned when nothing else may be writing
// a jar into it.
void remove_leftover_temporaries(const state::App& app, const fs::path& base,
                                 const fs::path& data_dir, const fs::path& game_dir,
                                 const models::ServerProfile& profile) {
  std::size_t removed = support::fs::remove_temp_files(data_dir, true);
  if (game_dir != data_dir) removed += support::fs::remove_temp_files(game_dir, true);
  const bool launching =
      app.state && app.state->launch_in_progress && app.state->launch_in_progress->load();
  if (AssemblyClaim::under_way(AssemblyWork::Install) == 1 && !launching) {
    removed += support::fs::remove_temp_files(base / kAuthlibInjectorDirName, false);
  }
  if (removed > 0) {
    log_debug(
        fmt::format("removed leftover temporary files count={} profile={}", removed, profile.name));
  }
}

}  // namespace

Result<models::DownloadProgress> install_assembly(const state::App& app,
                                                  const support::http::HttpClient& client,
                                                  const config::EndpointConfig& endpoints,
                                                  const models::ServerProfile& profile,
                                                  const std::string& game_directory,
                                                  const std::optional<models::UserProfile>& user,
                                                  const InstallOptions& options) {
  const fs::path base(game_directory);
  const fs::path data_dir = version::assembly_data_directory(base, profile);
  const fs::path game_dir = version::assembly_game_directory(base, profile);
  // Refused before anything is logged or sent, so the running install's progress stays
  // the one the page sees.
  const auto claim = AssemblyClaim::acquire(data_dir, AssemblyWork::Install);
  if (!claim) {
    return Error(fmt::format("an install of assembly {} is already running", profile.name));
  }

  log_debug(fmt::format("install_assembly enter profile={} manifest_url={} game_directory={}",
                        profile.name, support::debug::option(profile.manifest_url),
                        game_directory));
  const auto user_context = user_context_from_profile(user);
  emit(app, 3, "Готовим файлы профиля");

  const std::string manifest_url =
      profile.manifest_url ? support::text::trim(*profile.manifest_url) : std::string();
  if (manifest_url.empty()) return Error("assembly manifestUrl is empty");

  TRY_VOID(create_directory(data_dir, "failed to create assembly data directory"));
  TRY_VOID(create_directory(game_dir, "failed to create assembly game directory"));
  remove_leftover_temporaries(app, base, data_dir, game_dir, profile);
  const fs::path state_path = data_dir / kProfileStateFileName;
  const ProfileSyncState previous = load_profile_state(state_path);
  const PreviousStateIndex index = previous_state_index(previous);
  const auto start = Clock::now();

  // The assembly manifest and the version it names.
  log_debug(fmt::format("loading assembly manifest url={}", manifest_url));
  TRY(const Json assembly, manifest::fetch_json_value(client, manifest_url, options.fetch));
  const auto assembly_version = manifest_version_string(assembly);
  log_debug(fmt::format("manifest fetched url={} version={}", manifest_url,
                        support::debug::option(assembly_version)));
  const auto payload = assembly.is_object() ? assembly.find("payload") : assembly.end();
  if (payload == assembly.end() || !payload->is_object()) {
    return Error("assembly manifest payload is missing");
  }
  std::vector<SyncSourceContext> sources;
  TRY(SyncSourceContext assembly_source,
      manifest_source(*payload, "base-assembly", SyncScope::Assembly));
  const std::vector<Json> listed = payload_files(*payload);
  manifest::FileList files = manifest::filter_files_for_current_platform(listed);
  log_debug(fmt::format("manifest files total={} filtered={}", listed.size(), files.size()));
  if (files.empty()) return Error("assembly manifest has no files for current platform");

  if (const auto metadata_url = manifest::version_metadata_url(files, profile)) {
    log_debug(fmt::format("version metadata url={}", *metadata_url));
    emit(app, 12, "Читаем метаданные версии Minecraft");
    TRY(const Json metadata, manifest::fetch_json_value(client, *metadata_url, options.fetch));
    TRY_VOID(manifest::append_version_metadata_files(client, files, metadata, options.fetch));
    log_debug(fmt::format("files after version expansion={}", files.size()));
  }

  emit(app, 16, fmt::format("Собираем план синхронизации: {} файлов", files.size()));
  SyncPlan plan;
  sources.push_back(std::move(assembly_source));
  TRY_VOID(append_manifest_files_to_plan(plan, profile, data_dir, files, std::nullopt,
                                         sources.back(), index, user_context));

  // The game manifest, when the build has one.
  std::optional<std::string> game_version;
  if (const auto game_url = derive_game_manifest_url(profile)) {
    emit(app, 24, "Загружаем игровой манифест");
    log_debug(fmt::format("loading game manifest url={}", *game_url));
    TRY(const auto game, manifest::fetch_optional_json_value(client, *game_url, options.fetch));
    if (game) {
      game_version = manifest_version_string(*game);
      const auto game_payload = game->is_object() ? game->find("payload") : game->end();
      if (game_payload == game->end() || !game_payload->is_object()) {
        return Error("game manifest payload is missing");
      }
      TRY(SyncSourceContext game_source,
          manifest_source(*game_payload, "base-game", SyncScope::Game));
      sources.push_back(std::move(game_source));
      const auto game_files =
          manifest::filter_files_for_current_platform(payload_files(*game_payload));
      TRY_VOID(append_manifest_files_to_plan(plan, profile, game_dir, game_files,
                                             sources.back().root, sources.back(), index,
                                             user_context));
    }
  }

  // The optional mods the user selected; without the catalogue they are left out.
  std::vector<std::string> selected = previous.selected_optional_mods;
  auto catalogue = optional_mods::fetch_optional_mods_with_selection(client, endpoints, profile,
                                                                     options.optional_mods);
  if (!catalogue.ok()) {
    log_debug(fmt::format("optional mods sync skipped reason={} profile={}",
                          catalogue.error().message(), profile.name));
  } else {
    TRY(SyncSourceContext mods_source, optional_mod_source_context());
    sources.push_back(std::move(mods_source));
    std::set<std::string> chosen;
    for (const auto& id : catalogue->selected) {
      std::string t = support::text::trim_lower(id);
      if (!t.empty()) chosen.insert(std::move(t));
    }
    selected.assign(chosen.begin(), chosen.end());
    std::vector<models::OptionalMod> mods;
    for (auto& mod : catalogue->mods) {
      if (chosen.contains(support::text::trim_lower(mod.id))) mods.push_back(std::move(mod));
    }
    TRY_VOID(append_optional_mods_to_plan(plan, game_dir, mods, index));
  }

  std::vector<ManifestWorkItem> items;
  items.reserve(plan.size());
  std::set<SyncFileKey> expected;
  for (auto& [key, item] : plan) {
    expected.insert(SyncFileKey{item.scope, normalize_match_path(item.relative_path)});
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const ManifestWorkItem& a, const ManifestWorkItem& b) {
                     if (a.expected_size != b.expected_size)
                       return a.expected_size > b.expected_size;
                     return a.relative_path < b.relative_path;
                   });
  TRY(const EffectivePolicySet policy, build_effective_policy_set(sources));
  log_debug(fmt::format("sync plan built profile={} files={} selected_optional_mods={}",
                        profile.name, items.size(), join(selected, ",")));

  emit(app, 32, fmt::format("Применяем план синхронизации: {} файлов", items.size()));
  TRY(const ManifestApplySummary summary,
      download_manifest_files("profile-sync", items, client, app, 32, 94, options.worker));

  emit(app, 95, "Обновляем tracked-файлы и cleanup");
  TRY(const std::set<SyncFileKey> removed,
      reconcile_tracked_files(index, expected, policy, data_dir, game_dir));
  const ProfileSyncState next = build_next_profile_state(index, summary.results, removed,
                                                         assembly_version, game_version, selected);
  TRY_VOID(write_profile_state(state_path, next));
  log_debug(fmt::format("profile state written path={} files={} removed={}", state_path.string(),
                        next.files.size(), removed.size()));

  emit(app, 97, "Подготавливаем javaagent");
  TRY(const fs::path jar, ensure_authlib_injector(client, base));
  log_debug(
      fmt::format("install_assembly complete downloaded={} reused={} duration={:.2f}s "
                  "authlib={}",
                  summary.downloaded, summary.reused, seconds_since(start), jar.string()));
  log_debug(fmt::format("install_assembly finished in {:.2f}s", seconds_since(start)));

  auto final_progress =
      progress("ready", 100,
               fmt::format("Скачано {}, переиспользовано {}, удалено {}, за {:.2f}s, javaagent: {}",
                           summary.downloaded, summary.reused, removed.size(), seconds_since(start),
                           jar.string()));
  emit_progress(app, final_progress);
  return final_progress;
}

}  // namespace services::launcher::install
