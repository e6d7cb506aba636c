#include "support/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

#include "support/text.hpp"

namespace support::url {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

Error url_error(CURLUcode rc) {
  return Error(curl_url_strerror(rc));
}

Result<Url> parse(std::string_view text) {
  Url url(curl_url());
  if (!url) return Error("out of memory");
  const std::string s(text);
  // Any scheme parses here; which schemes may be fetched is the HTTP client's business.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return url_error(rc);
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(url, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// The URL with the pairs after its query, and with `path` (already encoded) in place of
// its own when given. The query and that path are joined here rather than by curl, which
// would lower-case the escapes written here in upper case.
Result<std::string> joined(CURLU* url, const QueryPairs& pairs,
                           const std::optional<std::string>& path = std::nullopt) {
  std::string query = part(url, CURLUPART_QUERY).value_or("");
  const std::optional<std::string> fragment = part(url, CURLUPART_FRAGMENT);
  curl_url_set(url, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
  if (path) curl_url_set(url, CURLUPART_PATH, "/", 0);
  char* out = nullptr;
  const CURLUcode rc = curl_url_get(url, CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK || out == nullptr) return url_error(rc);
  std::string text(out);
  curl_free(out);
  if (path) {
    if (text.ends_with('/')) text.pop_back();
    text += *path;
  }
  const std::string added = form_query(pairs);
  if (!query.empty() && !added.empty()) query.push_back('&');
  query += added;
  if (!query.empty()) text += "?" + query;
  if (fragment) text += "#" + *fragment;
  return text;
}

// A path as a URL carries it: "/", the unreserved characters, the sub-delimiters, ":" and
// "@" stay; every other byte (space, "%", "?", "#", NUL, non-ASCII) becomes "%XX", so the
// path can neither end early nor spill into the query.
std::string encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "/-._~!$&'()*+,;=:@";
  std::string out;
  if (!path.starts_with('/')) out.push_back('/');
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      (c != 0 && kKept.find(ch) != std::string_view::npos);
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(key) + "=" + form_encode(value);
  }
  return out;
}

Result<std::string> append_query(std::string_view absolute_url, const QueryPairs& pairs) {
  TRY(Url url, parse(absolute_url));
  return joined(url.get(), pairs);
}

Result<std::string> with_path_and_query(std::string_view origin, std::string_view path,
                                        const QueryPairs& pairs) {
  TRY(Url url, parse(origin));
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return joined(url.get(), pairs, encode_path(path));
}

bool is_https_or_loopback(std::string_view text) {
  auto url = parse(text);
  if (!url) return false;
  const auto scheme = part(url->get(), CURLUPART_SCHEME);
  auto host = part(url->get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (*scheme == "https") return true;
  if (*scheme != "http") return false;
  if (support::text::equals_ascii_ci(*host, "localhost")) return true;
  if (*host == "[::1]") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host->c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return false;
}

}  // namespace support::url
