// The read-only feeds of the API: news, the server list and the live server status.

#include <fmt/format.h>

#include "services/api.hpp"
#include "services/launcher/log.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace services::api {

namespace http = support::http;
using services::launcher::log_debug;
using support::Error;

namespace {

constexpr const char* kStatusPath = "/api/v1/minecraft/status";
// News and server lists stay far below this; a status answer is a few hundred bytes.
constexpr std::uint64_t kFeedMaxBytes = 4ULL << 20;
constexpr std::uint64_t kStatusMaxBytes = 1ULL << 20;

// The list of a manifest: the document, else "items", else "data", whichever is an array.
Json server_list(const Json& doc) {
  // e.g. {"items":{},"data":[1]} gives [1], since "items" is not an array.
  if (doc.is_array()) return doc;
  if (doc.is_object()) {
    for (const char* key : {"items", "data"}) {
      const auto it = doc.find(key);
      if (it != doc.end() && it->is_array()) return *it;
    }
  }
  // Any other document yields an empty list, so the caller decodes zero profiles instead of
  // failing.
  return Json::array();
}

bool differs(const std::optional<std::string>& stored, const std::string& asked) {
  // Compares after trimming, e.g. stored " mc.example " and asked "mc.example" are equal, so the
  // stored value keeps its spaces.
  return !stored || support::text::trim(*stored) != asked;
}

}  // namespace

Result<Json> fetch_value(const http::HttpClient& client, const std::string& url) {
  log_debug(fmt::format("[launcher.api] get start url={}", url));
  http::Request req = http::Request::get(url);
  req.header("Accept", "application/json");
  // A body cut at the limit is flagged in body_error, which is checked before the body is used.
  req.allow_partial_body = true;
  req.max_body_bytes = kFeedMaxBytes;
  auto sent = client.send(req);
  if (!sent) {
    return http::context_with_size_limit(std::move(sent).error(),
                                         fmt::format("request failed for {}", url));
  }
  const http::Response& res = *sent;
  if (res.body_error)
    return http::context_with_size_limit(*res.body_error, "read response body failed");

  const std::string text = support::text::to_valid_utf8(res.body);
  const std::string status = http::status_text(res.status);
  // An empty or whitespace-only body from a URL containing "assemblies-manifest" yields an empty
  // list instead of a parse error.
  if (support::text::trim(text).empty() && url.find("assemblies-manifest") != std::string::npos) {
    log_debug(fmt::format("[launcher.api] get response status={} body=<empty>", status));
    return Json::array();
  }
  auto parsed = support::json::parse(text);
  if (!parsed) {
    // The error context carries the URL and the full body text.
    return std::move(parsed).error().context(
        fmt::format("json parse failed for {} body={}", url, text));
  }
  // The body is logged, with mask_token_values applied, before the status check, so error
  // responses are logged too.
  log_debug(fmt::format("[launcher.api] get response status={} body={}", status,
                        support::json::dump_compact(mask_token_values(*parsed))));
  // The status is checked only after parsing, so a failing response whose body is not JSON reports
  // the parse error.
  if (!res.success()) return Error(fmt::format("request failed with status {}", status));
  return std::move(*parsed);
}

Result<std::vector<models::NewsItem>> fetch_news(const http::HttpClient& client,
                                                 const config::EndpointConfig& endpoints) {
  return fetch_json<std::vector<models::NewsItem>>(client, endpoints.news_list_url);
}

Result<ServerStatus> fetch_server_status(const http::HttpClient& client,
                                         const std::string& api_base_url, const std::string& host,
                                         const std::string& port) {
  const std::string failed = fmt::format("failed to request status for {}:{}", host, port);
  auto url = support::url::with_path_and_query(api_base_url, kStatusPath,
                                               {{"host", host}, {"port", port}});
  // Building the URL can fail; the error then carries the host:port context.
  if (!url) return std::move(url).error().context(failed);
  http::Request req = http::Request::get(*url);
  req.allow_partial_body = true;
  req.max_body_bytes = kStatusMaxBytes;
  auto sent = client.send(req);
  if (!sent) return std::move(sent).error().context(failed);
  // Unlike fetch_value, a failing status is reported here before the body is looked at.
  if (!sent->success()) {
    return Error(fmt::format("request to server status endpoint failed with status {}",
                             http::status_text(sent->status)));
  }
  if (sent->body_error) {
    return http::context_with_size_limit(*sent->body_error,
                                         "failed to parse server status response");
  }
  // Parses the raw body without the UTF-8 repair fetch_value applies.
  auto doc = support::json::parse(sent->body);
  if (!doc) return std::move(doc).error().context("failed to parse server status response");
  return status_from_document(*doc);
}

ServerStatus get_cached_server_status(const http::HttpClient& client, ServerStatusCache& cache,
                                      const std::string& api_base_url, const std::string& host,
                                      const std::string& port) {
  // ServerStatusCache::get receives a fetcher that binds client and api_base_url and queries the
  // host and port the cache passes in.
  return cache.get(host, port, [&](const std::string& h, const std::string& p) {
    return fetch_server_status(client, api_base_url, h, p);
  });
}

Result<std::vector<models::ServerProfile>> fetch_assemblies(const http::HttpClient& client,
                                                            const std::string& url,
                                                            ServerStatusCache& cache,
                                                            const std::string& api_base_url) {
  // TRY returns any fetch error to the caller unchanged.
  TRY(Json doc, fetch_value(client, url));
  auto decoded = support::json::read_value<std::vector<models::ServerProfile>>(server_list(doc));
  if (!decoded) return std::move(decoded).error().context("invalid assemblies payload");
  std::vector<models::ServerProfile> profiles = std::move(decoded).value();

  for (auto& profile : profiles) {
    const auto params = extract_status_params(profile);
    // Without status parameters a profile shows no online state or player counts, whatever the
    // payload held.
    if (!params) {
      profile.online.reset();
      profile.players_online.reset();
      profile.players_max.reset();
      continue;
    }
    const auto& [host, port] = *params;
    // The stored host and port are overwritten only when they are missing or differ after
    // trimming.
    if (differs(profile.online_host, host)) profile.online_host = host;
    if (differs(profile.online_port, port)) profile.online_port = port;
    // Each profile is queried through the shared cache, so the cache decides whether a request is
    // made.
    const ServerStatus status = get_cached_server_status(client, cache, api_base_url, host, port);
    profile.online = status.online;
    profile.players_online = status.players_online;
    profile.players_max = status.players_max;
  }
  return profiles;
}

}  // namespace services::api
