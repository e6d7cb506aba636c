#include "services/launcher/install/install.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <utility>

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
#include "support/memory.hpp"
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

Status create_directory(const fs::path& dir, const char* failure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::from_errno(ec.value()).context(failure);
  return {};
}

// "payload"."files" when it is an array, else nothing; taken out of the payload, which
// is read once.
std::vector<Json> payload_files(Json& payload) {
  const auto it = payload.find("files");
  if (it == payload.end() || !it->is_array()) return {};
  auto& listed = it->get_ref<Json::array_t&>();
  std::vector<Json> files = std::move(listed);
  listed = Json::array_t();
  return files;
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

// What every step of one install reads.
struct InstallRun {
  const ProgressSink& progress;
  const support::http::HttpClient& client;
  const models::ServerProfile& profile;
  const InstallOptions& options;
  fs::path base;
  fs::path data_dir;
  fs::path game_dir;
  std::optional<InstallUserContext> user;
  PreviousStateIndex index;

  void emit(std::uint8_t percent, std::string detail) const {
    progress(services::launcher::progress("install", percent, std::move(detail)));
  }
};

// A killed run leaves the temporary files of its downloads behind, and nothing else would
// ever remove one whose target stays unchanged. None in this assembly's folders can belong
// to a running install (a second install of it is refused). The agent folder is shared by
// all assemblies and by the launch, so it is only cleaned when no other install runs and
// no launch is being prepared: either may be writing a jar into it.
void remove_leftover_temporaries(const InstallRun& run) {
  std::size_t removed = support::fs::remove_temp_files(run.data_dir, true);
  if (run.game_dir != run.data_dir) removed += support::fs::remove_temp_files(run.game_dir, true);
  if (AssemblyClaim::under_way(AssemblyWork::Install) == 1 &&
      AssemblyClaim::under_way(AssemblyWork::Launch) == 0) {
    removed += support::fs::remove_temp_files(run.base / kAuthlibInjectorDirName, false);
  }
  if (removed > 0) {
    log_debug(fmt::format("removed leftover temporary files count={} profile={}", removed,
                          run.profile.name));
  }
}

Error already_installing(const models::ServerProfile& profile) {
  return Error(fmt::format("an install of assembly {} is already running", profile.name));
}

// Makes the assembly's folders, under the claim's locks: another launcher's reset of the
// assembly ends before the data folder is made, so it never removes what this install
// has just made, and another launcher's install refuses this one.
Status prepare_directories(const InstallRun& run, AssemblyClaim& claim) {
  // The lock lies beside the data folder, in the folder that holds it: a folder that
  // cannot be made there is the data folder's failure.
  TRY_VOID(
      create_directory(run.data_dir.parent_path(), "failed to create assembly data directory"));
  TRY(const bool locked, claim.lock_across_processes());
  if (!locked) return already_installing(run.profile);
  TRY_VOID(create_directory(run.data_dir, "failed to create assembly data directory"));
  TRY_VOID(create_directory(run.game_dir, "failed to create assembly game directory"));
  remove_leftover_temporaries(run);
  return {};
}

// The assembly manifest's files for this platform, with the game version's own files
// added from its metadata when the manifest names one.
struct AssemblyManifest {
  std::optional<std::string> version;
  SyncSourceContext source;
  manifest::FileList files;
};

Status expand_version_metadata(const InstallRun& run, manifest::FileList& files) {
  const auto metadata_url = manifest::version_metadata_url(files, run.profile);
  if (!metadata_url) return {};
  log_debug(fmt::format("version metadata url={}", *metadata_url));
  run.emit(12, "Читаем метаданные версии Minecraft");
  TRY(const Json metadata,
      manifest::fetch_json_value(run.client, *metadata_url, run.options.fetch));
  TRY_VOID(manifest::append_version_metadata_files(run.client, files, metadata, run.options.fetch));
  log_debug(fmt::format("files after version expansion={}", files.size()));
  return {};
}

Result<AssemblyManifest> read_assembly_manifest(const InstallRun& run,
                                                const std::string& manifest_url) {
  log_debug(fmt::format("loading assembly manifest url={}", manifest_url));
  TRY(Json assembly, manifest::fetch_json_value(run.client, manifest_url, run.options.fetch));
  auto version = manifest_version_string(assembly);
  log_debug(fmt::format("manifest fetched url={} version={}", manifest_url,
                        support::debug::option(version)));
  const auto payload = assembly.is_object() ? assembly.find("payload") : assembly.end();
  if (payload == assembly.end() || !payload->is_object()) {
    return Error("assembly manifest payload is missing");
  }
  TRY(SyncSourceContext source, manifest_source(*payload, "base-assembly", SyncScope::Assembly));
  std::vector<Json> listed = payload_files(*payload);
  const std::size_t total = listed.size();
  manifest::FileList files = manifest::filter_files_for_current_platform(std::move(listed));
  log_debug(fmt::format("manifest files total={} filtered={}", total, files.size()));
  if (files.empty()) return Error("assembly manifest has no files for current platform");
  TRY_VOID(expand_version_metadata(run, files));
  return AssemblyManifest{std::move(version), std::move(source), std::move(files)};
}

// Plans the game manifest's files, when the build has one; gives its version.
Result<std::optional<std::string>> plan_game_manifest(const InstallRun& run, SyncPlan& plan,
                                                      std::vector<SyncSourceContext>& sources) {
  const auto game_url = derive_game_manifest_url(run.profile);
  if (!game_url) return std::optional<std::string>();
  run.emit(24, "Загружаем игровой манифест");
  log_debug(fmt::format("loading game manifest url={}", *game_url));
  TRY(auto game, manifest::fetch_optional_json_value(run.client, *game_url, run.options.fetch));
  if (!game) return std::optional<std::string>();
  auto version = manifest_version_string(*game);
  const auto payload = game->is_object() ? game->find("payload") : game->end();
  if (payload == game->end() || !payload->is_object()) {
    return Error("game manifest payload is missing");
  }
  TRY(SyncSourceContext source, manifest_source(*payload, "base-game", SyncScope::Game));
  sources.push_back(std::move(source));
  auto files = manifest::filter_files_for_current_platform(payload_files(*payload));
  TRY_VOID(append_manifest_files_to_plan(plan, run.profile, run.game_dir, std::move(files),
                                         sources.back().root, sources.back(), run.index, run.user));
  return version;
}

// Plans the optional mods the user selected and gives the selection to record. Without
// the catalogue they are left out and the selection stays `previous`.
Result<std::vector<std::string>> plan_selected_optional_mods(
    const InstallRun& run, const config::EndpointConfig& endpoints, SyncPlan& plan,
    std::vector<SyncSourceContext>& sources, std::vector<std::string> previous) {
  auto catalogue = optional_mods::fetch_optional_mods_with_selection(
      run.client, endpoints, run.profile, run.options.optional_mods);
  if (!catalogue.ok()) {
    log_debug(fmt::format("optional mods sync skipped reason={} profile={}",
                          catalogue.error().message(), run.profile.name));
    return previous;
  }
  TRY(SyncSourceContext source, optional_mod_source_context());
  sources.push_back(std::move(source));
  std::set<std::string> chosen;
  for (const auto& id : catalogue->selected) {
    std::string t = support::text::trim_lower(id);
    if (!t.empty()) chosen.insert(std::move(t));
  }
  std::vector<models::OptionalMod> mods;
  for (auto& mod : catalogue->mods) {
    if (chosen.contains(support::text::trim_lower(mod.id))) mods.push_back(std::move(mod));
  }
  TRY_VOID(append_optional_mods_to_plan(plan, run.game_dir, mods, run.index));
  return std::vector<std::string>(chosen.begin(), chosen.end());
}

// The plan's items in download order (largest first, then by path) and the keys the
// cleanup keeps.
struct OrderedPlan {
  std::vector<ManifestWorkItem> items;
  std::set<SyncFileKey> expected;
};

OrderedPlan order_for_download(SyncPlan plan) {
  OrderedPlan out;
  out.items.reserve(plan.size());
  // Node by node, so that the plan and its ordered copy never coexist whole.
  while (!plan.empty()) {
    auto node = plan.extract(plan.begin());
    out.expected.insert(std::move(node.key()));
    out.items.push_back(std::move(node.mapped()));
  }
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const ManifestWorkItem& a, const ManifestWorkItem& b) {
                     if (a.expected_size != b.expected_size)
                       return a.expected_size > b.expected_size;
                     return a.relative_path < b.relative_path;
                   });
  return out;
}

// Everything this install brings, in download order, with what its cleanup and the
// tracked state need.
struct PlannedSync {
  OrderedPlan ordered;
  EffectivePolicySet policy;
  std::optional<std::string> game_version;
  std::vector<std::string> selected;
};

Result<PlannedSync> plan_sync(const InstallRun& run, const config::EndpointConfig& endpoints,
                              SyncSourceContext assembly_source, manifest::FileList assembly_files,
                              std::vector<std::string> previous_selection) {
  run.emit(16, fmt::format("Собираем план синхронизации: {} файлов", assembly_files.size()));
  SyncPlan plan;
  std::vector<SyncSourceContext> sources{std::move(assembly_source)};
  TRY_VOID(append_manifest_files_to_plan(plan, run.profile, run.data_dir, std::move(assembly_files),
                                         std::nullopt, sources.back(), run.index, run.user));
  PlannedSync out;
  TRY(out.game_version, plan_game_manifest(run, plan, sources));
  TRY(out.selected,
      plan_selected_optional_mods(run, endpoints, plan, sources, std::move(previous_selection)));
  out.ordered = order_for_download(std::move(plan));
  TRY(out.policy, build_effective_policy_set(sources));
  log_debug(fmt::format("sync plan built profile={} files={} selected_optional_mods={}",
                        run.profile.name, out.ordered.items.size(), join(out.selected, ",")));
  return out;
}

// Deletes what left the plan and writes the new tracked state; gives the number of
// records removed. The previous records and the results go into the new state.
Result<std::size_t> record_sync(InstallRun& run, const PlannedSync& planned,
                                ManifestApplySummary& summary,
                                const std::optional<std::string>& assembly_version) {
  const fs::path state_path = run.data_dir / kProfileStateFileName;
  TRY(const std::set<SyncFileKey> removed,
      reconcile_tracked_files(run.index, planned.ordered.expected, planned.policy, run.data_dir,
                              run.game_dir));
  const ProfileSyncState next =
      build_next_profile_state(std::exchange(run.index, {}), std::exchange(summary.results, {}),
                               removed, assembly_version, planned.game_version, planned.selected);
  TRY_VOID(write_profile_state(state_path, next));
  log_debug(fmt::format("profile state written path={} files={} removed={}", state_path.string(),
                        next.files.size(), removed.size()));
  return removed.size();
}

// The closing lines and the final record, which is also the install's answer, number and
// all: a page that has the answer knows every earlier record of the install is older.
models::DownloadProgress finish(const InstallRun& run, const ManifestApplySummary& summary,
                                std::size_t removed, const fs::path& jar, Clock::time_point start) {
  log_debug(
      fmt::format("install_assembly complete downloaded={} reused={} duration={:.2f}s "
                  "authlib={}",
                  summary.downloaded, summary.reused, seconds_since(start), jar.string()));
  log_debug(fmt::format("install_assembly finished in {:.2f}s", seconds_since(start)));
  auto final_progress = services::launcher::progress(
      "ready", 100,
      fmt::format("Скачано {}, переиспользовано {}, удалено {}, за {:.2f}s, javaagent: {}",
                  summary.downloaded, summary.reused, removed, seconds_since(start), jar.string()));
  final_progress.seq = run.progress(final_progress);
  return final_progress;
}

}  // namespace

Result<models::DownloadProgress> install_assembly(const ProgressSink& progress,
                                                  const support::http::HttpClient& client,
                                                  const config::EndpointConfig& endpoints,
                                                  const models::ServerProfile& profile,
                                                  const std::string& game_directory,
                                                  const std::optional<models::UserProfile>& user,
                                                  const InstallOptions& options) {
  const fs::path base(game_directory);
  InstallRun run{progress,
                 client,
                 profile,
                 options,
                 base,
                 version::assembly_data_directory(base, profile),
                 version::assembly_game_directory(base, profile),
                 std::nullopt,
                 {}};
  // A second install in this launcher is refused before anything is logged or sent, so
  // the running install's progress stays the one the page sees. The locks that keep other
  // launchers out come with the folders: an install that fails before them makes nothing.
  TRY(auto claim, AssemblyClaim::acquire(run.data_dir, AssemblyWork::Install, nullptr, false));
  if (!claim) return already_installing(profile);

  log_debug(fmt::format("install_assembly enter profile={} manifest_url={} game_directory={}",
                        profile.name, support::debug::option(profile.manifest_url),
                        game_directory));
  run.user = user_context_from_profile(user);
  run.emit(3, "Готовим файлы профиля");
  const std::string manifest_url =
      profile.manifest_url ? support::text::trim(*profile.manifest_url) : std::string();
  if (manifest_url.empty()) return Error("assembly manifestUrl is empty");
  TRY_VOID(prepare_directories(run, *claim));
  ProfileSyncState previous = load_profile_state(run.data_dir / kProfileStateFileName);
  std::vector<std::string> previous_selection = std::move(previous.selected_optional_mods);
  run.index = previous_state_index(std::move(previous));
  const auto start = Clock::now();

  TRY(AssemblyManifest assembly, read_assembly_manifest(run, manifest_url));
  TRY(PlannedSync planned, plan_sync(run, endpoints, std::move(assembly.source),
                                     std::move(assembly.files), std::move(previous_selection)));

  const std::size_t planned_files = planned.ordered.items.size();
  run.emit(32, fmt::format("Применяем план синхронизации: {} файлов", planned_files));
  TRY(ManifestApplySummary summary,
      download_manifest_files("profile-sync", std::exchange(planned.ordered.items, {}), client,
                              progress, 32, 94, options.worker));

  // What the download phase's threads freed stays in their arenas, out of reach of this
  // thread, which now builds and writes the new state: given back first.
  support::memory::release_free_memory();
  run.emit(95, "Обновляем tracked-файлы и cleanup");
  TRY(const std::size_t removed, record_sync(run, planned, summary, assembly.version));

  run.emit(97, "Подготавливаем javaagent");
  TRY(const fs::path jar, ensure_authlib_injector(client, base));
  return finish(run, summary, removed, jar, start);
}

}  // namespace services::launcher::install
