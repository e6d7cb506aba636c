#pragma once
// Version rules, matched against macOS on x86-64, and the argument templates with their
// "${key}" placeholders.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace services::launcher::runtime {

// The platform every rule is matched against: the target's, whatever the build runs on.
inline constexpr std::string_view kRulesOsName = "osx";
inline constexpr std::string_view kRulesArch = "x86_64";

using Variables = std::unordered_map<std::string, std::string>;

// The last rule that applies decides; an empty list allows, a list where nothing applies
// disallows. `features` may be null (the classpath passes none).
bool rules_allow(const nlohmann::json& rules, const nlohmann::json* features);

// Expands an argument list: strings, and objects whose rules allow with a string or an
// array of strings as "value"; everything else contributes nothing.
std::vector<std::string> evaluate_argument_spec(const nlohmann::json& entries,
                                                const Variables& variables,
                                                const nlohmann::json& features);

// Replaces each "${key}" whose key is in `variables`, in one pass from left to right:
// an inserted value is never scanned again, so a value that itself holds "${...}" (a
// player name, a folder) stays as it is. Unknown placeholders stay as written.
std::string substitute_vars(std::string_view text, const Variables& variables);

// Forces `flag` to be followed by `value`: the element after the first `flag` is
// replaced, unless there is none or it is another flag ("--..."), when the value is
// inserted after the flag; a missing flag is appended with its value. Nothing when
// either is empty.
void ensure_arg_pair(std::vector<std::string>& arguments, const std::string& flag,
                     const std::string& value);

// The list without the elements starting with "-Xmx" or "-Xms".
std::vector<std::string> filtered_jvm_args(const std::vector<std::string>& arguments);

}  // namespace services::launcher::runtime
