#pragma once
// The glob dialect of directory policies, compiled into one RE2::Set per list.
//
// A pattern matches a whole relative path, case-sensitively:
//  - "?" is any one byte and "*" any run of bytes, "/" included;
//  - "**" as a whole segment: leading "**/" is any leading directories or none,
//    trailing "/**" everything beneath (not the prefix itself), inner "/**/" one "/" or
//    any run of directories, "**" alone everything; anywhere else it acts as "*";
//  - "[...]" one character of a class with ranges, "[!...]" negated; a "]" right after
//    the opening (or after "!") is a member; "^" has no special meaning;
//  - "{a,b}" any one alternative; empty alternatives are dropped (a group left with
//    none vanishes); groups do not nest; "," and "}" outside a group are literal;
//  - "\" escapes the next character.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace re2 {
class RE2;
}

namespace support::glob {

// The RE2 expression (to be matched anchored at both ends) of one pattern, or the
// reason the pattern is not valid.
Result<std::string> to_regex(std::string_view pattern);

// Several patterns compiled together; matches a path when any pattern does.
// Immutable after build, so it can be shared between threads.
class GlobSet {
 public:
  // Fails with "invalid glob pattern: {}" (the pattern, the reason as cause) or
  // "failed to build globset".
  static Result<std::shared_ptr<const GlobSet>> build(const std::vector<std::string>& patterns);

  bool matches(std::string_view path) const;
  const std::vector<std::string>& patterns() const { return patterns_; }

  ~GlobSet();
  GlobSet(const GlobSet&) = delete;
  GlobSet& operator=(const GlobSet&) = delete;

 private:
  struct Impl;
  explicit GlobSet(std::unique_ptr<Impl> impl, std::vector<std::string> patterns);

  std::unique_ptr<Impl> impl_;
  std::vector<std::string> patterns_;
};

}  // namespace support::glob
