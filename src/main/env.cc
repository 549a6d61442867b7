// Reading the run's variables (DB, USER, W, COLUMNS, XDG_STATE_HOME, HOME,
// PATH) from the process environment, and the message when DB names no deck.

#include "main/env.h"

#include <cstdlib>

namespace {

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

RunEnv RunEnv::ofProcess() {
  RunEnv env;
  env.db = variable("DB");
  env.user = variable("USER").value_or("");
  const std::optional<std::string> w = variable("W");
  env.writeBack = w && !w->empty();
  env.columns = variable("COLUMNS");
  env.stateHome = variable("XDG_STATE_HOME");
  env.home = variable("HOME");
  env.path = variable("PATH").value_or("");
  return env;
}

Result<std::string> RunEnv::deckPath() const {
  if (!db || db->empty())
    return fail(std::string("DB ") + (db ? "is empty" : "is not set") +
                ": it names the deck to review, as in DB=deck.yaml recall");
  return *db;
}
