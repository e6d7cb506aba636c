/*
 * Turns times into the texts and numbers the launcher stores: a file's modification time in epoch
 * milliseconds, a time point in RFC 3339 UTC form, and a millisecond limit in seconds.
 */
#include "support/clock.hpp"

#include <sys/stat.h>

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace support::clock {

std::optional<std::uint64_t> modified_unix_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A negative second count lies before the epoch, which an unsigned result cannot hold.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  const auto millis = static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Caps instead of wrapping: seconds * 1000 + millis would pass the maximum exactly when seconds
  // exceeds (max - millis) / 1000.
  if (seconds > (kMax - millis) / 1000) return kMax;
  return seconds * 1000 + millis;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(when.time_since_epoch());
  // floor, not truncation, keeps the fraction non-negative before the epoch: -0.5 s gives secs -1
  // and nanos 500000000.
  const auto secs = floor<seconds>(since);
  const auto nanos = (since - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  // The state file outlives a launcher version: its readers expect the numeric offset and
  // the shortest fraction in whole groups of three digits that loses no non-zero digit.
  if (nanos == 0) return fmt::format("{}+00:00", date);
  // 95000000 ns prints as ".095"; 95500000 ns falls through to the next line and prints as
  // ".095500".
  if (nanos % 1'000'000 == 0) return fmt::format("{}.{:03}+00:00", date, nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format("{}.{:06}+00:00", date, nanos / 1'000);
  return fmt::format("{}.{:09}+00:00", date, nanos);
}

std::string rfc3339_now() {
  return rfc3339_utc(std::chrono::system_clock::now());
}

std::string seconds_text(std::chrono::milliseconds d) {
  // 900000 ms gives "900"; 250 ms goes through a double count of seconds and gives "0.25".
  if (d.count() % 1000 == 0) return fmt::format("{}", d.count() / 1000);
  return fmt::format("{}", std::chrono::duration<double>(d).count());
}

}  // namespace support::clock
