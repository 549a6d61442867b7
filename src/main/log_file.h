// The log of a run: one entry, the local date and time, the deck's whole
// document and an empty line, written in one go to standard error, or, for
// a person at a terminal, to a file of its own under the user's state
// directory, where the newest few of each deck are kept and older ones
// removed, so that the terminal is not flooded with the deck.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "main/env.h"
#include "result.h"

// How many log files of one deck are kept.
inline constexpr std::size_t kLogsKept = 20;

// Where a run's log entry went.
struct LogPlace {
  // The file it went to; empty when it went to standard error.
  std::string file;
  // When a file was wanted but the entry went to standard error instead,
  // the failure that stopped the file ("open PATH: reason"); else empty.
  std::string whyNotFile;
};

// The directory of the log files: XDG_STATE_HOME/recall, or
// HOME/.local/state/recall when XDG_STATE_HOME is unset, empty or not an
// absolute path. Fails when HOME gives none either.
Result<std::string> logDirectory(const RunEnv& env);

// The name of the log file of the deck at deckPath (its full path) for a run
// at the local time when: the date and time, the deck's file name and a
// short hash of its full path, which tells apart decks of the same name, as
// in "2027-01-03_17-03-47-deck.yaml-1a2b3c4d.log". The seq-th further file
// of the same second (1 to 99) has ".NN" after the time, so that the names
// sort in the order the files were made.
std::string logFileName(const std::string& deckPath, const std::tm& when,
                        int seq = 0);

// Writes the pieces of entry one after the other to a new file (mode 0600,
// never one that exists) in dir, made with its missing parents (mode 0700)
// when absent; dir must belong to the user. Then removes the oldest log
// files of the same deck beyond the newest keep: only regular files of the
// user's own, named as logFileName names them. A file that could not be
// written whole is removed. Returns the file's path. Fails with the step
// and the path, as in "open PATH: read-only file system".
Result<std::string> writeLogFile(const std::string& dir,
                                 const std::string& deckPath,
                                 const std::tm& when,
                                 const std::vector<std::string_view>& entry,
                                 std::size_t keep = kLogsKept);

// The log entry of the deck's document for a run at when: the prefix
// "YYYY/MM/DD HH:MM:SS " (local time), the document and one more line feed,
// written to standard error, or with toFile to a log file (writeLogFile in
// logDirectory), and to standard error when that fails. Nothing for an
// empty document. A failure to write to standard error is ignored: the run
// has nothing left to say there.
LogPlace writeLog(const RunEnv& env, const std::string& deckPath,
                  const std::vector<std::string_view>& document,
                  std::time_t when, bool toFile);
