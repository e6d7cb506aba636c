// A Java runtime archive in ZIP form, unpacked with its top folder dropped.

#include <cstdint>

#include "archive_check.hpp"
#include "services/launcher/runtime/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ArchiveSandbox sandbox;
  sandbox.prepare(fuzz::as_text(data, size));
  (void)services::launcher::runtime::extract_zip_strip_root(sandbox.archive(),
                                                            sandbox.destination());
  sandbox.check_nothing_outside();
  return 0;
}
