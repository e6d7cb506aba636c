/*
 * Serves the embedded page files. AssetTable::get normalises a request path, scans the entries in
 * order for an exact path match and brotli-decompresses that entry into a buffer of its recorded
 * original size. content_type_for picks a Content-Type from the extension of the last path
 * segment.
 */
#include "platform/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace platform {

std::optional<std::string> AssetTable::get(std::string_view path) const {
  std::string key(path);
  // An empty path becomes "index.html" and "/docs/" becomes "/docs/index.html"; this also
  // guarantees the string is non-empty for front() on the next line.
  if (key.empty() || key.back() == '/') key += "index.html";
  // "docs/a.js" becomes "/docs/a.js", matching the leading-slash form of the stored paths.
  if (key.front() != '/') key.insert(key.begin(), '/');
  for (const auto& entry : entries_) {
    if (entry.path != key) continue;
    std::string out(entry.original_size, '\0');
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(entry.size, entry.data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // A decode that fails or yields fewer bytes than recorded gives nothing, rather than a
    // zero-padded file.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.original_size) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  for (const auto& entry : entries_) out.push_back(entry.path);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  auto slash = path.rfind('/');
  // Only the last segment counts, so "/v1.2/app" has no extension and falls through to
  // application/octet-stream.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      // Four-iterator equal also requires equal lengths, so ".js" never matches ".json"; OR-ing
      // 0x20 lowercases only the request's letters, so ".PNG" matches ".png".
      if (std::equal(ext.begin(), ext.end(), suffix.begin(), suffix.end(),
                     [](char a, char b) { return (a | 0x20) == b; })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

}  // namespace platform
