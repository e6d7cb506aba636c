// The game's argument templates: rules, argument lists with their "${key}" placeholders
// and the forced argument pairs.
//
// Input: argument list JSON ==== rules JSON ==== template text ==== key=value lines

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "services/launcher/runtime/command_line.hpp"
#include "services/launcher/runtime/rules.hpp"
#include "support/json/codec.hpp"

namespace {

namespace json = support::json;
namespace runtime = services::launcher::runtime;

runtime::Variables variables_from(std::string_view lines) {
  runtime::Variables variables;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    variables[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return variables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 4);
  const runtime::Variables variables = variables_from(parts[3]);
  const json::Json features = runtime::launch_feature_flags();

  if (const auto rules = json::parse(parts[1]); rules.ok()) {
    (void)runtime::rules_allow(*rules, &features);
    (void)runtime::rules_allow(*rules, nullptr);
  }

  std::vector<std::string> arguments;
  if (const auto spec = json::parse(parts[0]); spec.ok()) {
    arguments = runtime::evaluate_argument_spec(*spec, variables, features);
  }

  // With nothing to put in, a template stays exactly as written; so does a text with
  // no placeholder whatever the values.
  const std::string_view text = parts[2];
  fuzz::check(runtime::substitute_vars(text, {}) == text, "text changed without variables");
  if (text.find("${") == std::string_view::npos) {
    fuzz::check(runtime::substitute_vars(text, variables) == text,
                "text without placeholders changed");
  }
  (void)runtime::substitute_vars(text, variables);

  for (const auto& [flag, value] : variables) runtime::ensure_arg_pair(arguments, flag, value);
  (void)runtime::filtered_jvm_args(arguments);
  (void)runtime::heap_sizes(static_cast<std::uint32_t>(size * 977u));
  return 0;
}
