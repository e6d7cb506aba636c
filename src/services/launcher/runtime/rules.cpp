/*
 * Evaluates a version description's rule lists and argument templates against the fixed target
 * platform and a set of feature flags, and expands "${key}" placeholders from a variable map.
 * rules_allow walks a rule list in order, and each rule that applies (its OS and its features both
 * met) overwrites the verdict. evaluate_argument_spec calls it for each object entry and expands
 * the allowed values through substitute_vars. ensure_arg_pair and filtered_jvm_args then adjust
 * the finished argument lists.
 */
#include "services/launcher/runtime/rules.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace services::launcher::runtime {

using Json = nlohmann::json;

namespace {

// A missing or non-string member gives an empty string, which the callers read as "no constraint".
std::string trimmed_lower_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return support::text::trim_lower(it->get_ref<const std::string&>());
}

bool meets_os(const Json& rule) {
  const auto os = rule.find("os");
  if (os == rule.end() || !os->is_object()) return true;
  const std::string name = trimmed_lower_member(*os, "name");
  // Both sides are trimmed and lower-cased, so " OSX " matches while "linux" rejects the rule; a
  // rule naming only an arch is checked on the arch alone.
  if (!name.empty() && name != kRulesOsName) return false;
  const std::string arch = trimmed_lower_member(*os, "arch");
  return arch.empty() || arch == kRulesArch;
}

bool meets_features(const Json& rule, const Json* flags) {
  const auto features = rule.find("features");
  if (features == rule.end() || !features->is_object() || features->empty()) return true;
  for (const auto& [name, required_value] : features->items()) {
    // A wanted value that is false or not a boolean requires the flag to be off or absent: {"a":
    // true} with no flags fails, while {"a": false} with no flags passes.
    const bool required = required_value.is_boolean() && required_value.get<bool>();
    bool actual = false;
    if (flags != nullptr && flags->is_object()) {
      const auto flag = flags->find(name);
      if (flag != flags->end() && flag->is_boolean()) actual = flag->get<bool>();
    }
    if (required != actual) return false;
  }
  return true;
}

void append_expanded(std::vector<std::string>& out, const Json& value, const Variables& variables) {
  if (value.is_string()) {
    out.push_back(substitute_vars(value.get_ref<const std::string&>(), variables));
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_string()) {
        out.push_back(substitute_vars(element.get_ref<const std::string&>(), variables));
      }
    }
  }
}

}  // namespace

bool rules_allow(const Json& rules, const Json* features) {
  // Past this point the verdict starts as disallowed, so a non-empty list in which no rule applies
  // gives false.
  if (!rules.is_array() || rules.empty()) return true;
  bool allowed = false;
  for (const auto& rule : rules) {
    if (!rule.is_object()) continue;
    if (!meets_os(rule) || !meets_features(rule, features)) continue;
    const auto action = rule.find("action");
    // A missing or non-string action counts as allow, and any other string denies; for [allow,
    // disallow with os "osx"] the second rule applies last and the result is false.
    allowed = action == rule.end() || !action->is_string() ||
              action->get_ref<const std::string&>() == "allow";
  }
  return allowed;
}

std::vector<std::string> evaluate_argument_spec(const Json& entries, const Variables& variables,
                                                const Json& features) {
  std::vector<std::string> out;
  if (!entries.is_array()) return out;
  for (const auto& entry : entries) {
    if (entry.is_string()) {
      out.push_back(substitute_vars(entry.get_ref<const std::string&>(), variables));
      continue;
    }
    if (!entry.is_object()) continue;
    const auto rules = entry.find("rules");
    // An object with no "rules" array is expanded unconditionally; the features are passed by
    // address so that their flags are checked.
    if (rules != entry.end() && rules->is_array() && !rules_allow(*rules, &features)) continue;
    if (const auto value = entry.find("value"); value != entry.end()) {
      append_expanded(out, *value, variables);
    }
  }
  return out;
}

std::string substitute_vars(std::string_view text, const Variables& variables) {
  // A placeholder can only name a key as long as the longest one, so the search for its
  // closing brace never looks further: a text made of many "${" stays linear.
  std::size_t longest_key = 0;
  for (const auto& [key, value] : variables) longest_key = std::max(longest_key, key.size());

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    // The window is at most longest_key + 1 characters, enough for the longest key plus its '}':
    // with keys of up to 5 characters, "${abcde}" gives "abcde}" and close = 5.
    const std::string_view after = text.substr(open + 2, longest_key + 1);
    const std::size_t close = after.find('}');
    // A '}' that lies outside the window means no key can fit, so the placeholder is handled as
    // unknown.
    const Variables::const_iterator it = close == std::string_view::npos
                                             ? variables.end()
                                             : variables.find(std::string(after.substr(0, close)));
    out.append(text.substr(pos, open - pos));
    if (it != variables.end()) {
      out += it->second;
      // open + 2 is the key's first character, open + 2 + close is its '}', and one more lands
      // just after it.
      pos = open + 2 + close + 1;
    } else {
      // Not a known key: keep "${" and look for a placeholder inside what follows.
      out.append("${");
      pos = open + 2;
    }
  }
  // The text after the last handled "${" is copied unchanged; with no "${" at all this copies the
  // whole text.
  out.append(text.substr(pos));
  return out;
}

namespace {
bool is_flag(const std::string& argument) {
  return argument.starts_with("--");
}
}  // namespace

void ensure_arg_pair(std::vector<std::string>& arguments, const std::string& flag,
                     const std::string& value) {
  // Example: ["--width", "--height", "480"] with flag "--width" and value "854" becomes
  // ["--width", "854", "--height", "480"].
  if (flag.empty() || value.empty()) return;
  // Only the first occurrence is adjusted; any later repeat of the flag keeps its old value.
  const auto it = std::find(arguments.begin(), arguments.end(), flag);
  if (it == arguments.end()) {
    arguments.push_back(flag);
    arguments.push_back(value);
  } else if (std::next(it) == arguments.end() || is_flag(*std::next(it))) {
    // The flag has no value of its own: what follows (if anything) belongs to another
    // flag, perhaps one forced just before, and must stay.
    arguments.insert(std::next(it), value);
  } else {
    *std::next(it) = value;
  }
}

std::vector<std::string> filtered_jvm_args(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const auto& a : arguments) {
    // Each element is matched by prefix, so "-Xmx2G" and "-Xms512M" are dropped while every other
    // element keeps its order.
    if (a.starts_with("-Xmx") || a.starts_with("-Xms")) continue;
    out.push_back(a);
  }
  return out;
}

}  // namespace services::launcher::runtime
