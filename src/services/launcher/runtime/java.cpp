#include "services/launcher/runtime/java.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "config.hpp"
#include "platform/process.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/runtime/archive.hpp"
#include "services/launcher/version.hpp"
#include "support/download.hpp"
#include "support/file_lock.hpp"
#include "support/http.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace services::launcher::runtime {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr const char* kJdk21Path = "/v3/binary/latest/21/ga/mac/x64/jdk/hotspot/normal/eclipse";
constexpr const char* kJdk8Path = "/v3/binary/latest/8/ga/mac/x64/jdk/hotspot/normal/eclipse";

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) {
  return support::text::to_valid_utf8(p.native());
}

// The leading ASCII digits of a trimmed piece as a 32-bit number; none when there are
// none or they do not fit.
std::optional<std::uint32_t> leading_number(std::string_view piece) {
  const std::string trimmed = support::text::trim(piece);
  std::size_t n = 0;
  while (n < trimmed.size() && trimmed[n] >= '0' && trimmed[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + n, value);
  if (ec != std::errc() || ptr != trimmed.data() + n) return std::nullopt;
  return value;
}

enum class ArchiveKind { Zip, TarGz };

std::optional<ArchiveKind> archive_kind(const std::string& url, const fs::path& archive) {
  if (url.ends_with(".zip")) return ArchiveKind::Zip;
  if (url.ends_with(".tar.gz") || url.ends_with(".tgz")) return ArchiveKind::TarGz;
  std::array<char, 4> head{};
  std::ifstream in(archive, std::ios::binary);
  in.read(head.data(), head.size());
  const auto got = in.gcount();
  if (got >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) {
    return ArchiveKind::Zip;
  }
  if (got >= 2 && static_cast<unsigned char>(head[0]) == 0x1F &&
      static_cast<unsigned char>(head[1]) == 0x8B) {
    return ArchiveKind::TarGz;
  }
  return std::nullopt;
}

struct ExpectedDigest {
  std::string variable;
  std::string sha256;  // lower-case
};

std::string download_failed(const std::string& url) {
  return fmt::format("failed to download {}", url);
}

// The words of a failed runtime download: what it was, where it stopped and why, all in
// the one message the launch answers with.
Error download_error(support::download::Failure failure, const std::string& url,
                     const fs::path& archive, const support::download::Limits& limits) {
  using Kind = support::download::Failure::Kind;
  const std::string reason = support::download::reason_text(failure, limits);
  switch (failure.kind) {
    case Kind::Local:
      return std::move(failure.error).context(fmt::format("failed to write {}", archive.string()));
    case Kind::Status:
      return Error(fmt::format("failed to download {} status={}", url,
                               support::http::status_text(failure.status)));
    case Kind::Stalled:
    case Kind::TooSlow:
    case Kind::TooLarge:
      return std::move(failure.error).context(fmt::format("{}: {}", download_failed(url), reason));
    case Kind::Body:
      return std::move(failure.error).context(fmt::format("failed to read {}: {}", url, reason));
    default:
      if (failure.head_received) {
        return std::move(failure.error).context(fmt::format("failed to read {}: {}", url, reason));
      }
      return std::move(failure.error).context(fmt::format("{}: {}", download_failed(url), reason));
  }
}

// A redirect may have moved the download elsewhere; the https rule holds for where it
// ended, and an expected digest for what arrived.
Status check_downloaded(const support::download::Downloaded& part, const std::string& url,
                        const std::optional<ExpectedDigest>& expected) {
  if (!part.effective_url.empty() && !support::url::is_https_or_loopback(part.effective_url)) {
    return Error(fmt::format("the java runtime download was redirected to {}, which is not https",
                             part.effective_url))
        .context(download_failed(url));
  }
  if (expected && part.sha256 != expected->sha256) {
    return Error(fmt::format(
        "java runtime archive from {} has SHA-256 {}, expected {} ({}); it was not unpacked", url,
        part.sha256, expected->sha256, expected->variable));
  }
  return {};
}

// Streams the body into a temporary file beside `archive`, hashing it on the way, and
// gives it the archive's name only when it arrived whole (and, when a digest is expected,
// has that digest).
Status download_archive(const support::http::HttpClient& client, const std::string& url,
                        const fs::path& archive, const std::optional<ExpectedDigest>& expected,
                        const JavaDownloadLimits& java_limits) {
  namespace download = support::download;
  if (!support::url::is_https_or_loopback(url)) {
    return Error("the java runtime address must use https (plain http only on loopback)")
        .context(download_failed(url));
  }
  const download::Limits limits{.stall_limit = java_limits.stall_limit,
                                .low_speed = java_limits.low_speed,
                                .ceiling = java_limits.ceiling};
  download::Outcome got = download::fetch(client, {.url = url,
                                                   .target = archive,
                                                   .limits = limits,
                                                   // Compared afterwards, in words that name
                                                   // the variable.
                                                   .expected_sha256 = {}});
  if (got.failure) return download_error(std::move(*got.failure), url, archive, limits);
  download::Downloaded& part = *got.downloaded;
  TRY_VOID(check_downloaded(part, url, expected));
  if (auto committed = part.file.commit(); !committed) {
    return std::move(committed).error().context(
        fmt::format("failed to write {}", archive.string()));
  }
  return {};
}

// A file or folder beside `path`: its name with `extension` added.
fs::path beside(const fs::path& path, const char* extension) {
  fs::path out = path;
  out += extension;
  return out;
}

Status make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return Error::from_errno(ec.value()).context(fmt::format("failed to create {}", dir.string()));
  return {};
}

// How often a launcher that provides a runtime shows that it is still at work.
constexpr std::chrono::seconds kProvisioningHeartbeat{1};
constexpr std::chrono::milliseconds kProvisioningPoll{100};

// Beside the runtime folder, not in it: emptying the folder must not take the lock along.
fs::path runtime_lock_path(const fs::path& runtime_directory) {
  return beside(runtime_directory, ".lock");
}

// This launcher's hold on a runtime folder while it provides it. The lock file's time is
// renewed every second, so that a launcher waiting for the folder can tell a long
// download from a launcher that has stopped.
class ProvisioningLock {
 public:
  explicit ProvisioningLock(support::FileLock lock) : lock_(std::move(lock)) {
    ::futimens(lock_.fd(), nullptr);
    try {
      heartbeat_ = std::jthread([fd = lock_.fd()](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock hold(mutex);
        for (;;) {
          wake.wait_for(hold, stop, kProvisioningHeartbeat, [] { return false; });
          if (stop.stop_requested()) return;
          ::futimens(fd, nullptr);
        }
      });
    } catch (...) {
      // Without a heartbeat a waiting launcher may give up early; it never wipes the folder.
    }
  }

 private:
  support::FileLock lock_;
  std::jthread heartbeat_;  // stopped and joined before the lock goes
};

std::chrono::system_clock::time_point modified_time(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Takes the runtime folder for this launcher, first waiting while another launcher
// provides it: emptying the folder would wipe what that one is unpacking. The wait lasts
// as long as the other shows life (its lock file renewed within `stall_limit`, the
// download's own bound on silence). None when no lock can be had at all (a folder that
// cannot be made, a file system without locks): the folder is then provided as before.
Result<std::unique_ptr<ProvisioningLock>> lock_runtime_directory(
    const fs::path& runtime_directory, std::chrono::milliseconds stall_limit) {
  using support::FileLock;
  const fs::path path = runtime_lock_path(runtime_directory);
  const auto waiting_since = std::chrono::system_clock::now();
  bool announced = false;
  for (;;) {
    auto taken = FileLock::take(path, FileLock::Mode::Exclusive, false);
    if (!taken) return std::unique_ptr<ProvisioningLock>();
    if (*taken) return std::make_unique<ProvisioningLock>(std::move(**taken));
    if (!announced) {
      log_debug(fmt::format("waiting for another launcher to prepare the java runtime in {}",
                            runtime_directory.string()));
      announced = true;
    }
    auto last_sign = waiting_since;
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0) {
      last_sign = std::max(last_sign, modified_time(st));
    }
    if (std::chrono::system_clock::now() - last_sign > stall_limit) {
      return Error(fmt::format(
          "the java runtime in {} is being prepared by another launcher that shows no progress",
          runtime_directory.string()));
    }
    std::this_thread::sleep_for(kProvisioningPoll);
  }
}

}  // namespace

std::string resolve_java_binary(std::string_view configured_java_path) {
  std::string trimmed = support::text::trim(configured_java_path);
  return trimmed.empty() ? std::string("java") : trimmed;
}

bool is_modern_minecraft(std::string_view game_version) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = game_version.find('.', start);
    pieces.push_back(game_version.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2) return true;
  const auto major = leading_number(pieces[0]);
  const auto minor = leading_number(pieces[1]);
  if (!major || !minor) return true;
  const std::uint32_t patch = pieces.size() > 2 ? leading_number(pieces[2]).value_or(0) : 0;
  if (*major != 1) return *major > 1;
  if (*minor != 16) return *minor > 16;
  return patch >= 6;
}

fs::path resolve_runtime_java_binary_path(const fs::path& runtime_directory) {
  const fs::path bundle = runtime_directory / "Contents" / "Home" / "bin" / "java";
  const fs::path plain = runtime_directory / "bin" / "java";
  if (path_exists(bundle)) return bundle;
  if (path_exists(plain)) return plain;
  return bundle;
}

bool runtime_installation_looks_valid(const fs::path&, const fs::path& java_executable) {
  static constexpr std::array<std::array<unsigned char, 4>, 8> kMachO{{
      {0xFE, 0xED, 0xFA, 0xCE},
      {0xFE, 0xED, 0xFA, 0xCF},
      {0xCE, 0xFA, 0xED, 0xFE},
      {0xCF, 0xFA, 0xED, 0xFE},
      {0xCA, 0xFE, 0xBA, 0xBE},
      {0xCA, 0xFE, 0xBA, 0xBF},
      {0xBE, 0xBA, 0xFE, 0xCA},
      {0xBF, 0xBA, 0xFE, 0xCA},
  }};
  std::ifstream in(java_executable, std::ios::binary);
  if (!in) return false;
  std::array<unsigned char, 4> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  if (in.gcount() < 4) return false;
  for (const auto& signature : kMachO) {
    if (head == signature) return true;
  }
  return false;
}

std::string resolve_java_runtime_url(bool modern) {
  const char* name = modern ? "JDK21_URL_MACOS_X64" : "JDK8_URL_MACOS_X64";
  if (const char* value = std::getenv(name);
      value != nullptr && support::text::is_valid_utf8(value)) {
    return value;
  }
  return fmt::format("{}{}?project=jdk", kAdoptiumApiOrigin, modern ? kJdk21Path : kJdk8Path);
}

Status ensure_java_runtime(const support::http::HttpClient& client,
                           const fs::path& runtime_directory, bool modern,
                           const JavaDownloadLimits& limits) {
  const std::string url = resolve_java_runtime_url(modern);
  // The runtime is unpacked beside its folder and moved in whole; an unpack that broke off
  // (a crash, a kill) left this behind.
  const fs::path unpacking = beside(runtime_directory, ".unpacking");
  TRY_VOID(version::remove_directory_if_exists(unpacking));
  if (path_exists(runtime_directory)) {
    TRY_VOID(version::remove_directory_if_exists(runtime_directory));
  }
  TRY_VOID(make_directory(runtime_directory));
  const fs::path archive = beside(runtime_directory, ".download");
  std::optional<ExpectedDigest> expected;
  const char* digest_variable = modern ? "JDK21_SHA256_MACOS_X64" : "JDK8_SHA256_MACOS_X64";
  if (auto value = config::env_optional(digest_variable)) {
    expected = ExpectedDigest{digest_variable, support::text::to_lower(*value)};
  }
  TRY_VOID(download_archive(client, url, archive, expected, limits));

  const auto kind = archive_kind(url, archive);
  if (!kind) return Error(fmt::format("unsupported java archive type: {}", url));
  TRY_VOID(make_directory(unpacking));
  const Status unpacked = *kind == ArchiveKind::Zip ? extract_zip_strip_root(archive, unpacking)
                                                    : extract_tar_gz_strip_root(archive, unpacking);
  if (!unpacked) {
    // Never a runtime to use: the next launch downloads it again.
    (void)version::remove_directory_if_exists(unpacking);
    return unpacked;
  }
  // Only now does the folder hold anything: a whole runtime, in one step.
  TRY_VOID(version::remove_directory_if_exists(runtime_directory));
  if (::rename(unpacking.c_str(), runtime_directory.c_str()) != 0) {
    const int err = errno;
    (void)version::remove_directory_if_exists(unpacking);
    return Error::from_errno(err).context(
        fmt::format("failed to create {}", runtime_directory.string()));
  }
  ::unlink(archive.c_str());
  return {};
}

Result<std::string> resolve_java_binary_for_version(const support::http::HttpClient& client,
                                                    const fs::path& game_base_directory,
                                                    const std::string& game_version,
                                                    const std::string& configured_java_path,
                                                    const JavaDownloadLimits& limits) {
  const char* allow = std::getenv("ALLOW_EXTERNAL_JAVA");
  if (allow != nullptr && std::string_view(allow) == "1" &&
      !support::text::trim(configured_java_path).empty()) {
    return resolve_java_binary(configured_java_path);
  }
  const bool modern = is_modern_minecraft(game_version);
  const char* name = modern ? "jdk21" : "jdk8";
  const fs::path runtime_directory = game_base_directory / "runtime" / name;
  fs::path java = resolve_runtime_java_binary_path(runtime_directory);
  if (runtime_installation_looks_valid(runtime_directory, java)) return path_text(java);
  TRY(const auto held, lock_runtime_directory(runtime_directory, limits.stall_limit));
  // Another launcher may have provided it while this one waited.
  java = resolve_runtime_java_binary_path(runtime_directory);
  if (runtime_installation_looks_valid(runtime_directory, java)) return path_text(java);
  log_debug(fmt::format("java runtime missing or invalid, downloading: {} -> {}", name,
                        runtime_directory.string()));
  TRY_VOID(ensure_java_runtime(client, runtime_directory, modern, limits));
  java = resolve_runtime_java_binary_path(runtime_directory);
  if (runtime_installation_looks_valid(runtime_directory, java)) return path_text(java);
  return Error(fmt::format("java runtime was downloaded but executable is missing in {}",
                           runtime_directory.string()));
}

std::optional<std::string> parse_java_version_output(std::string_view text) {
  const auto tokens = support::text::split_whitespace(text);
  for (const auto& token : tokens) {
    if (!token.starts_with('"') || !token.ends_with('"')) continue;
    std::string_view inner = token;
    while (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
    const std::string major = support::text::trim(inner.substr(0, inner.find('.')));
    if (!major.empty()) return major;
  }
  for (const auto& token : tokens) {
    if (!token.empty() && token.find_first_not_of("0123456789") == std::string::npos) {
      return token;
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_java_version(const std::string& program,
                                               std::chrono::milliseconds limit) {
  auto ran = platform::process::run_and_collect(
      {.argv = {program, "-version"}, .working_directory = std::nullopt, .null_stdin = true},
      limit);
  if (!ran) return std::nullopt;
  if (ran->timed_out) {
    log_debug(fmt::format("java version probe of {} gave no answer within {}s", program,
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return std::nullopt;
  }
  return parse_java_version_output(support::text::to_valid_utf8(ran->err) +
                                   support::text::to_valid_utf8(ran->out));
}

}  // namespace services::launcher::runtime
