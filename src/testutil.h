// Helpers shared by the unit and end-to-end tests: temporary directories and
// files, environment for a scope, the end-of-run dump, and runs of the
// built `recall` on real pipes.
#pragma once

#include <poll.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes text to the file name in the directory; returns its path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The whole file; nullopt when it cannot be read.
std::optional<std::string> slurp(const std::string& path);

// text with every from replaced by to: a fixture's PATH by a real path.
std::string replaceAll(std::string text, std::string_view from,
                       std::string_view to);

// How often what stands in text, counting from after each one found.
int count(std::string_view text, std::string_view what);

// The names in the directory dir.
std::set<std::string> entries(const std::filesystem::path& dir);

// Sets the environment variable name to value (unsets it for nullptr) for
// the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The end-of-run dump's parts: "YYYY/MM/DD HH:MM:SS", then a space, the
// document and an empty line. Both empty when standard error does not hold
// exactly that.
struct Dump {
  std::string stamp;
  std::string document;
};
Dump splitDump(const std::string& err);

// The argument and environment arrays for starting a child with execve:
// exactly env (names to values), plus PATH and TZ from ours unless env sets
// them. The arrays stay valid while the object lives.
class ChildArgs {
 public:
  ChildArgs(const std::map<std::string, std::string>& env,
            std::vector<std::string> args);
  ChildArgs(const ChildArgs&) = delete;
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, envs_;
  std::vector<char*> argv_, envp_;
};

// What a run of the built program gave.
struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// How the built `recall` is started.
struct RunOptions {
  std::vector<std::string> args;    // on the command line
  std::vector<std::string> prefix;  // run in front, e.g. {"prlimit", "..."}
  // Standard error goes to a pipe that nobody reads (its read end closed
  // before the start), as under a shell whose log reader has gone; err
  // stays empty.
  bool stderrUnread = false;
};

// The built `recall`, running with exactly the environment env (names to
// values; nothing else is inherited but PATH and TZ), standard input,
// output and error on pipes, for a test to talk to. SIGPIPE is at its
// default, as a shell starts a program.
class RecallRun {
 public:
  RecallRun(const std::map<std::string, std::string>& env,
            const RunOptions& options);
  RecallRun(const std::map<std::string, std::string>& env,
            const std::vector<std::string>& extraArgs = {});
  ~RecallRun();  // kills the program if it still runs
  RecallRun(const RecallRun&) = delete;

  // Writes text to the program's standard input.
  void send(const std::string& text);
  // Sends the program the signal sig.
  void sendSignal(int sig);
  // Waits until the program has taken the signal sig sent before: the
  // system no longer holds it pending, so its handler has run or is
  // running. False after a minute, or when the program has ended.
  bool waitUntilTaken(int sig);
  // Stops reading standard output and closes it, as `recall | head -1`
  // does once it has its line: the program's next write to it fails.
  void closeOutput();
  // Reads until standard output holds text n times in all; false when the
  // program ends first, or after a minute without it (a guard against a
  // hanging test, not a measure of speed).
  bool waitFor(const std::string& text, int n = 1);
  // Sends input while reading what the program writes, however much of
  // either, then finishes.
  RunResult feed(const std::string& input);
  // Closes standard input, reads to the end and waits for the exit.
  RunResult finish();
  // The process ID of the program.
  int pid() const { return pid_; }
  // What standard output holds so far.
  const std::string& out() const { return r_.out; }

 private:
  // Reads what fds[0] (output) and fds[1] (error) have ready, as poll left
  // them.
  void take(const pollfd* fds);
  // Reads what is ready, waiting up to ms; false when both pipes ended.
  bool pump(int ms);

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  RunResult r_;
};

// Runs the built `recall` (see RecallRun) with the bytes of input on
// standard input, closed after them.
RunResult runRecall(const std::map<std::string, std::string>& env,
                    const std::string& input, const RunOptions& options);

// runRecall with extraArgs on the command line and prefix (e.g. {"prlimit",
// "--fsize=100"}) run in front.
RunResult runRecall(const std::map<std::string, std::string>& env,
                    const std::string& input,
                    const std::vector<std::string>& extraArgs = {},
                    const std::vector<std::string>& prefix = {});

// The texts of the answers in the deck at path, sorted; one text saying why
// when the deck cannot be read.
std::vector<std::string> answersIn(const std::string& path);

// Path of the built program.
std::string recallPath();

// The line a review's failure ends with when the write-back of the answers
// it took and logged failed.
inline const std::string kAnswersInTheLog =
    "recall: this run's answers are in the log (standard error)\n";

// env with the fault-injection shim libNAME.so (built beside the program)
// preloaded. A sanitizer runtime would refuse to come after it in the load
// order without the option.
std::map<std::string, std::string> withShim(
    std::map<std::string, std::string> env, const char* name);

// The directory of test documents and helpers (tests/data).
std::string testDataDir();
