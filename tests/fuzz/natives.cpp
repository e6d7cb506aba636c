// A native library jar, unpacked into the natives folder with its whole entry paths
// (META-INF left out).

#include <cstdint>

#include "archive_check.hpp"
#include "services/launcher/runtime/natives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ArchiveSandbox sandbox;
  sandbox.prepare(fuzz::as_text(data, size));
  (void)services::launcher::runtime::extract_native_archive(sandbox.archive(),
                                                            sandbox.destination());
  sandbox.check_nothing_outside();
  return 0;
}
