#pragma once
// The page's files compiled into the program: each entry holds a request path and the
// file's bytes compressed with brotli; a lookup gives the original bytes back.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct AssetEntry {
  std::string_view path;  // request path, "/index.html"
  const unsigned char* data;
  std::size_t size;           // stored (compressed) bytes
  std::size_t original_size;  // bytes after decompression
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The decompressed bytes of the entry for this request path, or nothing. "/" and a
  // path ending in "/" ask for that folder's "index.html".
  std::optional<std::string> get(std::string_view path) const;
  std::vector<std::string_view> paths() const;

 private:
  std::span<const AssetEntry> entries_;
};

// The Content-Type a served file gets, by its extension. Module scripts must be served as
// JavaScript or the web view refuses to run them.
std::string_view content_type_for(std::string_view path);

// The page built into this program (a generated source).
std::span<const AssetEntry> embedded_assets();

}  // namespace platform
