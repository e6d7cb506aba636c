#pragma once
// Building request addresses: libcurl's URL parser for the structure, our own encoder
// for query values in the application/x-www-form-urlencoded form of the URL standard.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace support::url {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Form-encodes one text: ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte becomes "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// "k1=v1&k2=v2" with every key and value form-encoded.
std::string form_query(const QueryPairs& pairs);

// Parses `absolute_url` (any scheme) and appends the pairs after any query it already
// has. Fails with the parser's message when the text is not an absolute URL.
Result<std::string> append_query(std::string_view absolute_url, const QueryPairs& pairs);

// `origin` (scheme and authority, a path in it is replaced) with `path` and the pairs as
// its query. `path` is plain text: every byte a URL path cannot hold as it is (space,
// "%", "?", "#", NUL, non-ASCII) is percent-encoded. Fails with the parser's message when
// the origin is not an absolute URL.
Result<std::string> with_path_and_query(std::string_view origin, std::string_view path,
                                        const QueryPairs& pairs);

// True for an absolute https address, and for a plain http one whose host is a loopback
// name or address (localhost, 127.0.0.0/8, ::1). Addresses of code the launcher will run
// must pass it.
bool is_https_or_loopback(std::string_view url);

}  // namespace support::url
