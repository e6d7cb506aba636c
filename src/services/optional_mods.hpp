#pragma once
// Optional mods of a server and the saved selection per server.

#include <string>

#include "models/content.hpp"

namespace services::optional_mods {

// "optional_mods_{}.json" with the server key: serverName when present (blank
// included), else name; trimmed, lower-cased, every character other than an ASCII
// letter or digit replaced by one "_".
std::string selection_file_name(const models::ServerProfile& profile);

}  // namespace services::optional_mods
