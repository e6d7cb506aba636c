#pragma once
// The folders and the optional-mod selection file that earlier versions named for a server
// whose name holds a non-ASCII character, before such names got their digest suffix
// ("Выживание 1.20" had `_1.20`, now `_1.20-7ca5299c`). Under the new names the player's
// worlds, options and mod choice would seem lost, and the old folders would stay for ever;
// so the first use of such a server renames what it left under the old names to the new.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "models/content.hpp"

namespace services::launcher {

class OldNames {
 public:
  // One server's name under the old rule and today's.
  struct Names {
    std::string server;
    std::string plain;
    std::string current;
  };

  // The server list as fetched last. The old rule gave one name to many servers (the
  // two names above, "Творчество 1.20" and the ASCII name "_1.20" all had `_1.20`), and
  // only this list tells whose an old folder was; until one is known nothing is renamed.
  void know_servers(const std::vector<models::ServerProfile>& servers);

  // Before the server's assembly folders under `game_directory` or its selection are used
  // (adopt: both; adopt_selection: the selection only). An old folder or file is renamed to
  // the new name in the same parent when:
  // - the list is known and holds the server, and
  // - no other server of the list had that old name, or has it as its name today, letter
  //   case aside, nor names the same folder or file under another name; otherwise it is
  //   left where it is, with a log line (the game folder of an ASCII-named server, or one
  //   that two servers shared: nobody can tell whose worlds it holds);
  // - nothing is at the new name yet; otherwise both are kept, with a log line.
  // A rename never replaces anything and never copies. Each server is settled once per
  // game directory in a run: later calls cost one look-up. Never fails.
  void adopt(const models::ServerProfile& profile, const std::filesystem::path& game_directory);
  void adopt_selection(const models::ServerProfile& profile);

 private:
  void adopt_folders_locked(const models::ServerProfile& profile,
                            const std::filesystem::path& game_directory);
  void adopt_selection_locked(const models::ServerProfile& profile);

  // Renames are made one at a time, so two commands for one server never race each
  // other; against anyone else (an install that has made the new folder, a second
  // launcher) the rename's refusal to replace keeps both.
  std::mutex mutex_;
  bool known_ = false;
  std::vector<Names> folders_;
  std::vector<Names> selections_;
  std::set<std::string> settled_;
};

}  // namespace services::launcher
