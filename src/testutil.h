#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

// Runs the built `recall` with exactly the environment env (names to values;
// nothing else is inherited but PATH and TZ) and the bytes of input on a
// pipe as standard input, closed after them. extraArgs go to the command
// line; prefix (e.g. {"prlimit", "--fsize=100"}) is run in front.
RunResult runRecall(const std::map<std::string, std::string>& env,
                    const std::string& input,
                    const std::vector<std::string>& extraArgs = {},
                    const std::vector<std::string>& prefix = {});

// A run of the built `recall` that a test talks to while it runs, so that
// several runs can be interleaved step by step. Started like runRecall;
// standard output and error are collected as they come.
class RecallRun {
 public:
  RecallRun(const std::map<std::string, std::string>& env,
            const std::vector<std::string>& extraArgs = {});
  ~RecallRun();  // kills the program if it still runs
  RecallRun(const RecallRun&) = delete;

  // Writes text to the program's standard input.
  void send(const std::string& text);
  // Reads until standard output holds text n times in all; false when the
  // program ends first, or after a minute without it (a guard against a
  // hanging test, not a measure of speed).
  bool waitFor(const std::string& text, int n = 1);
  // Closes standard input, reads to the end and waits for the exit.
  RunResult finish();
  // What standard output holds so far.
  const std::string& out() const { return r_.out; }

 private:
  // Reads what is ready, waiting up to ms; false when both pipes ended.
  bool pump(int ms);

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  RunResult r_;
};

// Path of the built program.
std::string recallPath();

// The directory of test documents and helpers (tests/data).
std::string testDataDir();
