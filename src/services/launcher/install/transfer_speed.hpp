#pragma once
// The transfer rate a progress record shows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace services::launcher::install {

// "{:.1} MB/s" from 1,048,576 bytes per second up, else "{:.1} KB/s"; none for 0 bytes.
// The elapsed time counts as at least one millisecond.
std::optional<std::string> format_transfer_speed(std::uint64_t bytes,
                                                 std::chrono::nanoseconds elapsed);

}  // namespace services::launcher::install
