// The glob dialect of directory policies: one pattern per line, compiled alone and as a
// set, matched against the paths of the last part, and the path forms the policies
// compare.
//
// Input: patterns, one a line ==== paths, one a line

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "services/launcher/install/policy.hpp"
#include "support/glob.hpp"
#include "support/text.hpp"

namespace {

namespace glob = support::glob;
namespace install = services::launcher::install;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  const std::vector<std::string> patterns = lines_of(parts[0]);
  const std::vector<std::string> paths = lines_of(parts[1]);

  // Patterns come from JSON text, so they are valid UTF-8: a set of such patterns that
  // each translate must build, and a path one of them matches alone is matched by the set.
  std::vector<std::string> valid;
  for (const auto& pattern : patterns) {
    const bool translates = glob::to_regex(pattern).ok();
    if (translates && support::text::is_valid_utf8(pattern)) {
      valid.push_back(pattern);
    }
  }
  const auto set = glob::GlobSet::build(valid);
  fuzz::check(set.ok(), "patterns that translate one by one do not build as a set");
  std::vector<std::shared_ptr<const glob::GlobSet>> alone;
  for (const auto& pattern : valid) {
    auto one = glob::GlobSet::build({pattern});
    fuzz::check(one.ok(), "a translated pattern does not build: " + pattern);
    alone.push_back(*one);
  }
  for (const auto& path : paths) {
    const bool any = (*set)->matches(path);
    for (std::size_t i = 0; i < alone.size(); ++i) {
      if (alone[i]->matches(path)) {
        fuzz::check(any, "the set misses a path its pattern matches: " + valid[i] + " / " + path);
        break;
      }
    }
    (void)install::normalize_match_path(path);
    (void)install::match_path_segments(path);
    if (const auto safe = install::sanitize_relative_path(path); safe.ok()) {
      for (const auto& segment : install::match_path_segments(*safe)) {
        fuzz::check(segment != "..", "a sanitised path climbs: " + *safe);
      }
    }
  }
  (void)install::compile_globset(patterns);
  (void)install::normalize_rule_patterns(patterns);
  return 0;
}
