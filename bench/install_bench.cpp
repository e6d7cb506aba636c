// install-bench [--scale S] [--files N] [--keep] [--dir DIR]
//
// Measures the assembly install against plain tools on the same synthetic assembly,
// served on 127.0.0.1 by the fake network, in one run:
//   - a cold install against `curl --parallel --parallel-max 32` and, when installed,
//     `aria2c -j 32` fetching the same URLs;
//   - a repeated install of the unchanged assembly against a stat walk (`find -printf`);
//   - an install after deleting profile-state.json (every file hashed) against
//     `openssl dgst -sha256` over the tree, one process per processor;
//   - the peak resident memory of the install above its size before it started.
// By default the assembly has 4,000 files of 1-64 KiB, 40 of 1-20 MiB and one of
// 512 MiB, all with SHA-256; --scale shrinks (or grows) the counts and the large sizes,
// --files sets the number of small files alone (--files 20000 is the large assembly whose
// memory the install must hold per file).
// The install runs in a process of its own (install-driver); this program only
// generates, serves, runs and compares.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_network.hpp"
#include "services/launcher/authlib.hpp"
#include "support/sha256.hpp"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kName = "Bench Assembly";

struct Options {
  double scale = 1.0;
  std::optional<int> files;  // small files; 4,000 times the scale unless given
  bool keep = false;
  std::optional<fs::path> dir;
};

// ------------------------------------------------------------------ processes

struct Run {
  int status = -1;
  double seconds = 0;
  std::string out;
};

// Runs a program (looked up on PATH) with extra environment entries; standard output is
// kept, standard error goes to `err_file`.
Run run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
        const fs::path& err_file) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra_env) {
      replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  const fs::path out_file = err_file.string() + ".out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Run r;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out_file);
  r.out.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// ------------------------------------------------------------------ the assembly

struct Planned {
  std::string path;  // relative, in the manifest and under the install
  std::uint64_t size = 0;
  std::string sha256;
};

// Fills a file with pseudo-random bytes (not compressible, so nothing flatters any side)
// and gives their digest.
std::string write_random_file(const fs::path& p, std::uint64_t size, std::mt19937_64& rng) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  support::Sha256 hash;
  std::vector<std::uint64_t> block(1 << 15);  // 256 KiB
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& w : block) w = rng();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
    hash.update(block.data(), n);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return hash.finish_hex();
}

std::vector<Planned> generate(const fs::path& blobs, double scale, std::optional<int> small_files) {
  std::mt19937_64 rng(0x7461726e76656cULL);
  const auto small = small_files.value_or(static_cast<int>(std::lround(4000 * scale)));
  const auto medium = std::max(1, static_cast<int>(std::lround(40 * scale)));
  const auto huge = static_cast<std::uint64_t>(std::llround(512.0 * scale * 1024 * 1024));
  std::vector<Planned> files;
  std::uniform_int_distribution<std::uint64_t> small_size(1024, 64 * 1024);
  std::uniform_int_distribution<std::uint64_t> medium_size(1 << 20, 20u << 20);
  for (int i = 0; i < small; ++i) {
    Planned f;
    f.path = fmt::format("assets/objects/{:02x}/object-{:05}", i % 256, i);
    f.size = small_size(rng);
    files.push_back(f);
  }
  for (int i = 0; i < medium; ++i) {
    Planned f;
    f.path = fmt::format("libraries/bench/library-{:02}.jar", i);
    f.size = static_cast<std::uint64_t>(medium_size(rng) * std::min(scale, 1.0));
    files.push_back(f);
  }
  files.push_back(Planned{"versions/bench/client.jar", std::max<std::uint64_t>(huge, 1), {}});
  for (auto& f : files) f.sha256 = write_random_file(blobs / f.path, f.size, rng);
  return files;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void print_ratio(const std::string& what, double ours, const std::string& against, double theirs,
                 const std::string& target) {
  std::cout << fmt::format("{:<44} {:8.2f} s | {:<40} {:8.2f} s | ratio {:5.2f} ({})\n", what, ours,
                           against, theirs, theirs > 0 ? ours / theirs : 0.0, target);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) {
      options.scale = std::stod(argv[++i]);
    } else if (arg == "--files" && i + 1 < argc) {
      options.files = std::max(0, std::stoi(argv[++i]));
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else {
      std::cerr << "usage: install-bench [--scale S] [--files N] [--keep] [--dir DIR]\n";
      return 2;
    }
  }
  fs::path work;
  if (options.dir) {
    work = *options.dir;
    fs::create_directories(work);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "install-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    work = tmpl;
  }
  const fs::path served = work / "served";
  const fs::path logs = work / "logs";
  fs::create_directories(logs);
  fs::create_directories(work / "home");

  std::cout << fmt::format("install-bench: generating the assembly (scale {}) in {}\n",
                           options.scale, work.string())
            << std::flush;
  const auto files = generate(served / "assembly" / "blobs", options.scale, options.files);
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  const std::string jar(300 * 1024, 'j');
  {
    const fs::path jar_path =
        served / (std::string("agent") + services::launcher::kAuthlibInjectorReleasePath);
    fs::create_directories(jar_path.parent_path());
    std::ofstream(jar_path, std::ios::binary) << jar;
  }

  fake_network::FakeNetwork net(fake_network::Options{.data_dir = served});
  if (!net.start()) {
    std::cerr << "install-bench: the file server cannot listen\n";
    return 1;
  }
  json entries = json::array();
  std::vector<std::string> urls;
  for (const auto& f : files) {
    const std::string url = net.url("/files/assembly/blobs/" + f.path);
    urls.push_back(url);
    entries.push_back({{"path", f.path}, {"url", url}, {"sha256", f.sha256}, {"size", f.size}});
  }
  std::ofstream(served / "assembly" / "manifest.json")
      << json{{"version", "bench-1"}, {"payload", {{"files", entries}}}}.dump();
  std::cout << fmt::format("install-bench: {} files, {:.1f} MiB, served at {}\n", files.size(),
                           mib(total), net.base_url())
            << std::flush;

  const std::vector<std::string> env = {
      "HOME=" + (work / "home").string(),
      "AUTHLIB_INJECTOR_BASE_URL=" + net.url("/files/agent"),
      "AUTHLIB_INJECTOR_SHA256=" + support::sha256_hex(jar),
      "DISCORD_CLIENT_ID=0",
  };
  const fs::path game = work / "game";
  const fs::path data = game / "game_data" / "assembly" / "Bench_Assembly";
  const auto install = [&](const std::string& label) {
    Run r = run({INSTALL_DRIVER_BIN, "--manifest", net.url("/files/assembly/manifest.json"),
                 "--game-dir", game.string(), "--name", kName, "--mods-url",
                 net.url(fake_network::FakeNetwork::kOptionalModsPath)},
                env, logs / (label + ".log"));
    const json report = json::parse(r.out, nullptr, false);
    if (r.status != 0 || !report.is_object() || !report.value("ok", false)) {
      std::cerr << "install-bench: the " << label << " install failed: " << r.out << "\n";
      std::exit(1);
    }
    std::cout << fmt::format("install-bench: {} install: {}\n", label,
                             report.value("detail", std::string()))
              << std::flush;
    return std::pair{r, report};
  };

  // Cold install, then the same URLs with curl and aria2.
  auto [cold, cold_report] = install("cold");
  const fs::path curl_out = work / "curl";
  {
    std::ofstream cfg(logs / "curl.cfg");
    for (std::size_t i = 0; i < files.size(); ++i) {
      cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (curl_out / files[i].path).string()
          << "\"\n";
    }
  }
  const Run curl = run({"curl", "--parallel", "--parallel-max", "32", "--create-dirs", "--silent",
                        "--show-error", "--fail", "-K", (logs / "curl.cfg").string()},
                       {}, logs / "curl.log");
  std::optional<Run> aria;
  if (on_path("aria2c")) {
    std::ofstream input(logs / "aria2.txt");
    for (std::size_t i = 0; i < files.size(); ++i) {
      input << urls[i] << "\n  out=" << files[i].path << "\n";
    }
    input.close();
    aria = run(
        {"aria2c", "-j", "32", "-i", (logs / "aria2.txt").string(), "-d", (work / "aria2").string(),
         "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
         "--console-log-level=error", "--summary-interval=0", "--quiet=true"},
        {}, logs / "aria2.log");
  }

  // The unchanged assembly again, and a stat walk of the same tree.
  auto [repeat, repeat_report] = install("repeated");
  const Run walk = run({"find", game.string(), "-printf", "%s %T@ %p\n"}, {}, logs / "find.log");

  // Without the tracked state every file is hashed; openssl does the same in parallel.
  fs::remove(data / "profile-state.json");
  auto [verify, verify_report] = install("verifying");
  const Run list = run({"find", data.string(), "-type", "f", "-print0"}, {}, logs / "list.log");
  { std::ofstream(logs / "files.nul", std::ios::binary) << list.out; }
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  Run openssl = run({"xargs", "-0", "-a", (logs / "files.nul").string(), "-P", std::to_string(cpus),
                     "-n", "64", "openssl", "dgst", "-sha256"},
                    {}, logs / "openssl.log");
  openssl.seconds += list.seconds;

  std::cout << "\n";
  const bool curl_ok = curl.status == 0;
  const bool aria_ok = aria && aria->status == 0;
  double fastest = curl_ok ? curl.seconds : 0;
  if (aria_ok && (!curl_ok || aria->seconds < fastest)) fastest = aria->seconds;
  if (curl_ok) {
    print_ratio("cold install", cold.seconds, "curl --parallel --parallel-max 32", curl.seconds,
                "target <= 1.0 of the faster reference");
  } else {
    std::cout << "curl failed (exit " << curl.status << "), see " << (logs / "curl.log") << "\n";
  }
  if (aria_ok) {
    print_ratio("cold install", cold.seconds, "aria2c -j 32", aria->seconds,
                "target <= 1.0 of the faster reference");
  } else if (aria) {
    std::cout << "aria2c failed (exit " << aria->status << "), see " << (logs / "aria2.log")
              << "\n";
  } else {
    std::cout << "aria2c is not installed (scripts/setup --bench installs it)\n";
  }
  if (fastest > 0) {
    print_ratio("cold install", cold.seconds, "faster reference", fastest, "target <= 1.0");
  }
  print_ratio("repeated install (unchanged)", repeat.seconds, "find -printf (stat walk)",
              walk.seconds, "target <= 1.5");
  print_ratio("install without profile-state.json", verify.seconds,
              fmt::format("openssl dgst -sha256, {} in parallel", cpus), openssl.seconds,
              "target <= 1.0");
  for (const auto& [label, report] :
       {std::pair{"cold", cold_report}, std::pair{"repeated", repeat_report},
        std::pair{"verifying", verify_report}}) {
    const double growth =
        (report.value("peakRssKib", 0L) - report.value("idleRssKib", 0L)) / 1024.0;
    std::cout << fmt::format(
        "{:<44} {:8.1f} MiB | idle {:.1f} MiB, peak {:.1f} MiB | target < 64 MiB\n",
        std::string("peak memory growth, ") + label + " install", growth,
        report.value("idleRssKib", 0L) / 1024.0, report.value("peakRssKib", 0L) / 1024.0);
  }
  std::cout << fmt::format("largest file {:.1f} MiB; logs in {}{}\n", mib(files.back().size),
                           logs.string(), options.keep ? "" : " (removed; --keep keeps them)");

  net.stop();
  // The references' copies go only now: a burst of deletions makes the file system slower
  // to create files for a while, which would have handicapped whatever ran next.
  fs::remove_all(curl_out);
  fs::remove_all(work / "aria2");
  if (!options.keep) fs::remove_all(work);
  return 0;
}
