// What the run takes from the process environment, read once at the start
// and handed to the parts that need it: the store and the dialogue never
// look at the environment themselves.
#pragma once

#include <optional>
#include <string>

#include "result.h"

struct RunEnv {
  // "DB", the deck's path; none when unset.
  std::optional<std::string> db;
  // "USER", the user who reviews; empty when unset.
  std::string user;
  // "W" set and not empty: the store is written back at its close.
  bool writeBack = false;
  // "COLUMNS", the width to draw in away from a terminal; none when unset.
  std::optional<std::string> columns;
  // "XDG_STATE_HOME" and "HOME": where the log files of runs at a terminal
  // go; none when unset.
  std::optional<std::string> stateHome, home;
  // "PATH", where the helper programs are looked for; empty when unset.
  std::string path;

  // The variables as the process has them now.
  static RunEnv ofProcess();

  // The deck's path, from DB. Fails when DB is unset or empty, with a
  // message saying that DB names the deck.
  Result<std::string> deckPath() const;
};
