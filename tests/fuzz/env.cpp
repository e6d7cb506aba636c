// The .env reader over a file of any bytes. It sets what it reads in the process
// environment; each input's variables are taken out again so runs do not pile them up.
// A variable that was already set is never overridden.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "config.hpp"
#include "fuzz_support.hpp"

extern char** environ;

namespace {

std::set<std::string> variable_names() {
  std::set<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    names.emplace(*e, eq != nullptr ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchDir scratch;
  static const std::set<std::string> before = variable_names();
  const std::string path = (scratch.path() / ".env").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A canary set before reading: whatever the file says, it keeps its value.
  ::setenv("TARNVEL_FUZZ_CANARY", "kept", 1);
  fuzz::check(config::load_env_file(path), "cannot read the written .env file");
  const char* canary = std::getenv("TARNVEL_FUZZ_CANARY");
  fuzz::check(canary != nullptr && std::strcmp(canary, "kept") == 0,
              "a .env file overrode a variable that was set");
  (void)config::env_optional("TARNVEL_FUZZ_VALUE");
  for (const auto& name : variable_names()) {
    if (!before.contains(name)) ::unsetenv(name.c_str());
  }
  return 0;
}
