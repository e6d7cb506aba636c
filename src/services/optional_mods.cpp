/*
 * Fetches a server's optional-mod catalogue, keeps the mods meant for that server, and keeps the
 * user's chosen ids in a per-server file in the application directory. fetch_optional_mods builds
 * the query, sends one bounded GET and decodes the answer. fetch_optional_mods_with_selection
 * filters that list and attaches the saved ids. The selection functions all derive the file name
 * from one server key, which is serverName when present and name otherwise.
 */
#include "services/optional_mods.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "services/launcher/version.hpp"
#include "storage.hpp"
#include "support/fs.hpp"
#include "support/json/codec.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace services::optional_mods {

namespace http = support::http;
using support::Error;
using support::Result;
using support::json::Json;

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// A present but blank serverName still wins over name and gives the key "", so the file becomes
// "optional_mods_.json".
std::string server_key(const models::ServerProfile& profile) {
  return support::text::trim_lower(profile.server_name ? *profile.server_name : profile.name);
}

// Unlike assembly names, runs of "_" are not collapsed: "Мир 1" gives "____1", with one "_" for
// each of the three two-byte letters and one for the space.
std::string safe_key(std::string_view key) {
  std::string safe;
  for (std::size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (ascii_alnum(c)) {
      safe.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per character, however many bytes it takes.
    safe.push_back('_');
    ++i;
    // Only a lead byte skips the bytes that follow it; a stray continuation byte counts as one
    // character of its own.
    if (c >= 0xC0) {
      while (i < key.size() && continuation(static_cast<unsigned char>(key[i]))) ++i;
    }
  }
  return safe;
}

}  // namespace

Result<std::vector<models::OptionalMod>> fetch_optional_mods(
    const http::HttpClient& client, const config::EndpointConfig& endpoints,
    const models::ServerProfile& profile, const RequestLimits& limits) {
  const std::string base = support::text::trim(endpoints.optional_mods_url);
  // No address means no catalogue, and this is not an error: the caller gets an empty list and no
  // request is made.
  if (base.empty()) return std::vector<models::OptionalMod>();

  support::url::QueryPairs query{{"profile", profile.name}};
  // "profile" is always sent; "server" is sent only when it says something.
  if (profile.server_name && !support::text::trim(*profile.server_name).empty()) {
    query.emplace_back("server", *profile.server_name);
  }
  auto url = support::url::append_query(base, query);
  if (!url)
    return std::move(url).error().context(fmt::format("invalid optional mods url: {}", base));

  http::Request req = http::Request::get(*url);
  req.header("accept", "application/json");
  req.allow_partial_body = true;
  req.timeout = limits.timeout;
  req.stall_limit = limits.stall_limit;
  req.max_body_bytes = limits.max_body_bytes;
  auto sent = client.send(req);
  if (!sent) {
    return std::move(sent).error().context(
        fmt::format("optional mods request failed for {}", *url));
  }
  if (!sent->success()) {
    return Error(fmt::format("optional mods request failed with status {}",
                             http::status_text(sent->status)));
  }
  // A body error reported by the client is returned before any parse, so a partial body is never
  // read as the catalogue.
  if (sent->body_error)
    return http::context_with_size_limit(*sent->body_error, "optional mods json parse failed");
  auto body = support::json::parse(sent->body);
  if (!body) return std::move(body).error().context("optional mods json parse failed");

  // The answer may be a bare array or an object that holds it under "items"; an object without
  // "items" is decoded as it stands.
  const Json* list = &*body;
  if (body->is_object()) {
    if (const auto it = body->find("items"); it != body->end()) list = &*it;
  }
  auto mods = support::json::read_value<std::vector<models::OptionalMod>>(*list);
  if (!mods) return std::move(mods).error().context("optional mods payload invalid");
  return mods;
}

Result<models::OptionalModResponse> fetch_optional_mods_with_selection(
    const http::HttpClient& client, const config::EndpointConfig& endpoints,
    const models::ServerProfile& profile, const RequestLimits& limits) {
  TRY(auto mods, fetch_optional_mods(client, endpoints, profile, limits));
  models::OptionalModResponse out;
  // Only the mods are filtered; the saved ids come back as stored, even those of mods no longer
  // offered.
  out.mods = filter_mods_for_profile(std::move(mods), profile);
  out.selected = read_selection(profile);
  return out;
}

std::vector<models::OptionalMod> filter_mods_for_profile(std::vector<models::OptionalMod> mods,
                                                         const models::ServerProfile& profile) {
  // A blank serverName adds the key "", which matches a profiles entry that is blank after
  // trimming.
  std::vector<std::string> keys{support::text::trim_lower(profile.name)};
  if (profile.server_name) keys.push_back(support::text::trim_lower(*profile.server_name));

  std::vector<models::OptionalMod> kept;
  for (auto& mod : mods) {
    // A mod with no profiles list, or an empty one, is offered to every server.
    bool keep = !mod.profiles || mod.profiles->empty();
    if (!keep) {
      for (const auto& entry : *mod.profiles) {
        const std::string e = support::text::trim_lower(entry);
        if (std::find(keys.begin(), keys.end(), e) != keys.end()) {
          keep = true;
          break;
        }
      }
    }
    if (keep) kept.push_back(std::move(mod));
  }
  return kept;
}

std::string selection_file_name(const models::ServerProfile& profile) {
  const std::string key = server_key(profile);
  // The key is lower-cased, so the suffix is taken from it too: names that differ only in
  // letter case keep sharing one selection, as ASCII names always have.
  return support::fs::fitting_file_name(
      "optional_mods_" + services::launcher::version::with_non_ascii_suffix(safe_key(key), key),
      ".json", support::fs::kMaxReplacedFileNameBytes);
}

std::string plain_selection_file_name(const models::ServerProfile& profile) {
  return support::fs::fitting_file_name("optional_mods_" + safe_key(server_key(profile)), ".json",
                                        support::fs::kMaxReplacedFileNameBytes);
}

std::vector<std::string> read_selection(const models::ServerProfile& profile) {
  auto text = storage::read_text(selection_file_name(profile));
  // A missing file (inner none), a read error or bytes that are not UTF-8 all give an empty
  // selection, so the caller never sees a failure.
  if (!text || !*text || !support::text::is_valid_utf8(**text)) return {};
  auto ids = support::json::read_text<std::vector<std::string>>(**text);
  if (!ids) return {};
  return std::move(ids).value();
}

support::Status write_selection(const models::ServerProfile& profile,
                                const std::vector<std::string>& selected) {
  // The file is written through storage::write_text, which replaces it atomically, so a reader
  // sees either the old list or the new one.
  auto written =
      storage::write_text(selection_file_name(profile), support::json::dump_pretty(Json(selected)));
  if (!written) return std::move(written).error().context("failed to save optional mods selection");
  return {};
}

}  // namespace services::optional_mods
