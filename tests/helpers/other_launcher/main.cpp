// A second launcher for tests of what two launchers do on one game folder: a process of
// its own that runs one piece of the launcher's real work and ends, exit status 0 when
// that work succeeded (its error on standard error otherwise). It shares the test's
// environment (HOME, the endpoint variables).
//
//   other-launcher reset GAME_DIRECTORY SERVER_NAME
//   other-launcher natives DATA_DIRECTORY
//   other-launcher java GAME_DIRECTORY GAME_VERSION      (prints the Java program)

#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "models/content.hpp"
#include "services/launcher/reset.hpp"
#include "services/launcher/runtime/java.hpp"
#include "services/launcher/runtime/natives.hpp"
#include "support/http.hpp"

namespace {

int answer(const support::Status& st) {
  if (st.ok()) return 0;
  std::fprintf(stderr, "%s\n", st.error().chain().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "reset" && argc == 4) {
    models::ServerProfile profile;
    profile.name = argv[3];
    return answer(services::launcher::reset_assembly_files(profile, argv[2]));
  }
  if (what == "natives" && argc == 3) {
    const std::filesystem::path data = argv[2];
    return answer(services::launcher::runtime::prepare_natives_directory(
        data, data / "natives", data / "libraries", [] {}));
  }
  if (what == "java" && argc == 4) {
    const support::http::HttpClient client({});
    auto java =
        services::launcher::runtime::resolve_java_binary_for_version(client, argv[2], argv[3], "");
    if (java) std::printf("%s\n", java->c_str());
    return answer(java.ok() ? support::Status() : support::Status(std::move(java).error()));
  }
  std::fprintf(stderr, "usage: other-launcher reset|natives|java ...\n");
  return 2;
}
