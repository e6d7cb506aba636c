#pragma once
// Optional mods of a server: the catalogue request, which mods belong to a server, and
// the saved selection per server (one small JSON file in the application directory).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config.hpp"
#include "models/content.hpp"
#include "support/error.hpp"
#include "support/http.hpp"

namespace services::optional_mods {

// Bounds of the catalogue request, like those of the other API requests: a server that
// stalls or never stops sending fails it (the install then goes on without optional
// mods). Tests shorten them.
struct RequestLimits {
  std::chrono::milliseconds timeout{20'000};
  std::chrono::milliseconds stall_limit{10'000};
  std::uint64_t max_body_bytes = 4ULL << 20;
};

// The catalogue, unfiltered, in the answer's order: GET of optional_mods_url with
// "profile" (the name) and, when serverName is not blank, "server" appended as form
// pairs. A blank address gives an empty list without a request. Fails with "invalid
// optional mods url: {}", "optional mods request failed for {}", "optional mods request
// failed with status {}", "optional mods json parse failed" or "optional mods payload
// invalid".
support::Result<std::vector<models::OptionalMod>> fetch_optional_mods(
    const support::http::HttpClient& client, const config::EndpointConfig& endpoints,
    const models::ServerProfile& profile, const RequestLimits& limits = {});

// The catalogue filtered for the server, and the server's saved ids; the request's error
// unchanged.
support::Result<models::OptionalModResponse> fetch_optional_mods_with_selection(
    const support::http::HttpClient& client, const config::EndpointConfig& endpoints,
    const models::ServerProfile& profile, const RequestLimits& limits = {});

// The mods without `profiles` (or with an empty list), and those with an entry that,
// trimmed and lower-cased, equals the server's name or serverName (present, blank
// included), trimmed and lower-cased; in their order.
std::vector<models::OptionalMod> filter_mods_for_profile(std::vector<models::OptionalMod> mods,
                                                         const models::ServerProfile& profile);

// "optional_mods_{}.json" with the server key: serverName when present (blank
// included), else name; trimmed, lower-cased, every character other than an ASCII
// letter or digit replaced by one "_"; a key with any non-ASCII character also gets "-"
// and the first 8 hex digits of its SHA-256 (the assembly folders' rule). A name too long
// for a file that is replaced through a temporary beside it is shortened by
// support::fs::fitting_file_name.
std::string selection_file_name(const models::ServerProfile& profile);

// The file name as selection_file_name gave it before non-ASCII keys had their suffix: the
// same for an all-ASCII key.
std::string plain_selection_file_name(const models::ServerProfile& profile);

// The saved ids exactly as stored; empty when the file is missing, unreadable or not one
// JSON array of texts. Never fails and logs nothing.
std::vector<std::string> read_selection(const models::ServerProfile& profile);

// Replaces the server's selection file (atomically) with the ids unchanged, as a JSON
// array with a two-space indent. Fails with "failed to save optional mods selection".
support::Status write_selection(const models::ServerProfile& profile,
                                const std::vector<std::string>& selected);

}  // namespace services::optional_mods
