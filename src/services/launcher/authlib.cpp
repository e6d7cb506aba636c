#include "services/launcher/authlib.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "support/text.hpp"

namespace services::launcher {

namespace fs = std::filesystem;
using support::Error;
using support::Status;

std::optional<fs::path> find_authlib_injector_jar(const fs::path& game_base_directory) {
  fs::path jar = game_base_directory / kAuthlibInjectorDirName / kAuthlibInjectorJarName;
  struct stat st {};
  if (::stat(jar.c_str(), &st) != 0) return std::nullopt;
  return jar;
}

Status cleanup_stale_authlib_injectors(const fs::path& agent_dir) {
  struct stat st {};
  if (::stat(agent_dir.c_str(), &st) != 0) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(agent_dir.c_str()), &::closedir);
  if (!dir) {
    return Error::from_errno(errno).context(fmt::format("failed to read {}", agent_dir.string()));
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::from_errno(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (!support::text::is_valid_utf8(name) || !name.starts_with("authlib-injector") ||
        !name.ends_with(".jar") || name == kAuthlibInjectorJarName) {
      continue;
    }
    const fs::path stale = agent_dir / std::string(name);
    if (::unlink(stale.c_str()) != 0) {
      return Error::from_errno(errno).context(
          fmt::format("failed to remove stale {}", stale.string()));
    }
  }
  return {};
}

}  // namespace services::launcher
