#pragma once
// The settings view's commands: settings file, game folder, memory size.

#include <cstdint>

namespace commands::settings {

// MiB from the system's total memory figure: above 1 GiB the figure is bytes, otherwise
// it is KiB (some systems report KiB); never less than 2048.
std::uint64_t memory_mb_from_total(std::uint64_t total);

// The machine's memory in MiB, asked afresh each time.
std::uint64_t get_system_memory_mb();

}  // namespace commands::settings
