#pragma once
// A stand-in command handler for the shell's own tests: it answers the version and takes
// no other command.

#include "platform/shell.hpp"

namespace tools {

inline platform::CommandHandler version_only_handler() {
  return [](const std::string& name, const nlohmann::json&, const std::string&,
            platform::Reply reply) {
    if (name != "get_app_version") return false;
    reply(std::string("\"0.4.0\""));
    return true;
  };
}

}  // namespace tools
