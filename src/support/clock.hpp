#pragma once
// Times as the launcher writes them down: a file's modification time in milliseconds,
// a moment in RFC 3339 form, and a limit in seconds for a message.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace support::clock {

// A file's modification time in whole milliseconds since the Unix epoch (capped at the
// largest value); none when unreadable or before the epoch. Follows symbolic links.
std::optional<std::uint64_t> modified_unix_ms(const std::filesystem::path& path);

// The time in UTC in RFC 3339 form with the offset "+00:00" and the fraction of the second
// in as many groups of three digits as its non-zero digits need (none, 3, 6 or 9):
// "2026-12-16T18:45:06+00:00", "2026-12-16T18:45:06.095+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// rfc3339_utc of now.
std::string rfc3339_now();

// A limit in whole seconds when it is one ("900" for 900 s), else with its fraction
// ("0.25" for a limit shortened in tests).
std::string seconds_text(std::chrono::milliseconds d);

}  // namespace support::clock
