// The address helpers: form encoding, query appending and the https-or-loopback test,
// over an address and key=value lines.
//
// Input: address ==== path ==== key=value lines

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "support/url.hpp"

namespace {

namespace url = support::url;

url::QueryPairs pairs_from(std::string_view lines) {
  url::QueryPairs pairs;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    const auto eq = line.find('=');
    pairs.emplace_back(std::string(line.substr(0, eq)), eq == std::string_view::npos
                                                            ? std::string()
                                                            : std::string(line.substr(eq + 1)));
  }
  return pairs;
}

bool form_safe(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '*' || c == '-' || c == '.' ||
         c == '_' || c == '%' || c == '+';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 3);
  const std::string_view address = parts[0];
  const url::QueryPairs pairs = pairs_from(parts[2]);

  // An encoded text holds only the characters a query value may hold as they are.
  for (const auto& [key, value] : pairs) {
    for (const char c : url::form_encode(value)) {
      fuzz::check(form_safe(c), "form encoding left a raw byte in: " + value);
    }
  }
  const std::string query = url::form_query(pairs);
  for (const char c : query) {
    fuzz::check(form_safe(c) || c == '=' || c == '&', "form query holds a raw byte: " + query);
  }

  if (const auto appended = url::append_query(address, pairs); appended.ok()) {
    (void)url::is_https_or_loopback(*appended);
  }
  (void)url::with_path_and_query(address, parts[1], pairs);
  (void)url::is_https_or_loopback(address);
  return 0;
}
