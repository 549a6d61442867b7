// The tests' helpers: temporary directories, the environment for a scope,
// and the built program run on pipes with a test talking to it.

#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "yamldb/yamldb.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl =
      (fs::temp_directory_path() / "recall-test-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so tmpl is a writable copy and path_ is
  // set from it only after the call.
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go to ec and are dropped, because an exception leaving a destructor would end the test
  // program.
  std::error_code ec;
  // Restore write permission first, so a test that made it read-only cleans up.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name,
                           const std::string& text) const {
  std::string p = (path_ / name).string();
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  return p;
}

std::string replaceAll(std::string text, std::string_view from,
                       std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again: "a" to "aa" in "ba" gives "baa". from must not be empty, as an empty text is
  // found at every position.
  for (auto at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int count(std::string_view text, std::string_view what) {
  int n = 0;
  // Matches do not overlap: "aa" counts once in "aaa".
  for (auto at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string recallPath() { return RECALL_BIN; }

std::map<std::string, std::string> withShim(
    std::map<std::string, std::string> env, const char* name) {
  // Both assignments replace what env already holds under these names.
  env["LD_PRELOAD"] = std::string(RECALL_SHIMS) + "/lib" + name + ".so";
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return env;
}
std::string testDataDir() { return RECALL_TESTDATA; }

ChildArgs::ChildArgs(const std::map<std::string, std::string>& env,
                     std::vector<std::string> args)
    : args_(std::move(args)) {
  for (const char* keep : {"PATH", "TZ"})
    if (const char* v = std::getenv(keep); v && !env.count(keep))
      envs_.push_back(std::string(keep) + "=" + v);
  for (const auto& [k, v] : env) envs_.push_back(k + "=" + v);
  // Pointers are taken only once args_ and envs_ are complete: a later push_back could move the
  // strings and leave the pointers dangling. The null at the end of each array is how exec finds
  // its length.
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : envs_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

RecallRun::RecallRun(const std::map<std::string, std::string>& env,
                     const RunOptions& o) {
  signal(SIGPIPE, SIG_IGN);  // the program may stop before reading all input
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) std::abort();
  if (o.stderrUnread) {
    close(err[0]);
    // From here -1 means "no such pipe": poll skips negative descriptors, and the reading loops
    // count this stream as already ended.
    err[0] = -1;
  }
  std::vector<std::string> args = o.prefix;
  args.push_back(recallPath());
  args.insert(args.end(), o.args.begin(), o.args.end());
  ChildArgs child(env, std::move(args));
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // An ignored signal stays ignored across exec, so the parent's SIG_IGN has to be undone here.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // If the child kept in[1], it would itself hold its standard input open and never see the end
    // of it.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    execvpe(child.argv()[0], child.argv(), child.envp());
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the parent; the test sees status 127.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held out[1] or err[1], reading would never
  // reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

RecallRun::RecallRun(const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& extraArgs)
    : RecallRun(env, RunOptions{extraArgs, {}, false}) {}

RecallRun::~RecallRun() {
  // After feed or finish pid_ is -1 and nothing is left to do; otherwise finish also reaps the
  // killed process.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    finish();
  }
}

void RecallRun::sendSignal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

bool RecallRun::waitUntilTaken(int sig) {
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  // The masks are hexadecimal with signal n at bit n-1: SIGINT, 2, is 0x2. SigPnd covers the
  // thread, ShdPnd the whole process, and either may hold the signal.
  const unsigned long long bit = 1ull << (sig - 1);
  for (int waited = 0; pid_ > 0 && waited < 60000; waited += 5) {
    std::ifstream f(status);
    std::string line;
    bool pending = false, read = false;
    while (std::getline(f, line))
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
        read = true;
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit);
      }
    if (!read) return false;
    if (!pending) return true;
    usleep(5000);
  }
  return false;
}

void RecallRun::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

// Nothing is read meanwhile, so a text larger than the pipe holds blocks until the program reads;
// feed handles large exchanges. With the input already closed, the text is dropped.
void RecallRun::send(const std::string& text) {
  for (std::size_t sent = 0; in_ >= 0 && sent < text.size();) {
    ssize_t k = write(in_, text.data() + sent, text.size() - sent);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // the program has stopped reading
    sent += static_cast<std::size_t>(k);
  }
}

void RecallRun::take(const pollfd* fds) {
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // A closed pipe may report POLLHUP without POLLIN; the read then returns 0, which is how the
    // end is noticed.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    ssize_t k = read(fds[i].fd, buf, sizeof buf);
    if (k > 0) {
      (i == 0 ? r_.out : r_.err).append(buf, static_cast<std::size_t>(k));
    } else if (k == 0 || errno != EINTR) {
      close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
    }
  }
}

// True also after a timeout or an interrupted poll: it means only that a pipe is still open, not
// that something was read. A negative ms waits without limit.
bool RecallRun::pump(int ms) {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int ready = poll(fds, 2, ms);
  if (ready < 0 && errno != EINTR) std::abort();
  if (ready > 0) take(fds);
  return out_ >= 0 || err_ >= 0;
}

bool RecallRun::waitFor(const std::string& text, int n) {
  // Counts over all output so far, including what came before this call.
  auto seen = [&] {
    int count = 0;
    for (std::size_t at = r_.out.find(text); at != std::string::npos;
         at = r_.out.find(text, at + text.size()))
      ++count;
    return count >= n;
  };
  for (int waited = 0; !seen(); waited += 100) {
    if (waited >= 60000) return false;
    // The last read can bring the text and the end together, hence the second look.
    if (!pump(100) && !seen()) return false;
  }
  return true;
}

RunResult RecallRun::feed(const std::string& input) {
  // A blocking write of a large input would wait for the program to read, while the program may
  // itself be waiting for its full output pipe to be emptied.
  if (in_ >= 0) fcntl(in_, F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  while (out_ >= 0 || err_ >= 0) {
    // Closing tells the program its input has ended; for an empty input this happens in the first
    // round.
    if (in_ >= 0 && sent == input.size()) {
      close(in_);
      in_ = -1;
    }
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
    int ready = poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    take(fds);
    if (in_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in_, input.data() + sent, input.size() - sent);
      if (k > 0) {
        sent += static_cast<std::size_t>(k);
      } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
        // Counting everything as sent makes the next round close the pipe, while output is still
        // read to its end.
        sent = input.size();  // the program no longer reads
      }
    }
  }
  return finish();
}

RunResult RecallRun::finish() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  // Drain before waiting: a program blocked on a full pipe would never exit.
  while (pump(-1)) {
  }
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A program killed by SIGKILL, 9, gives 137.
  r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r_;
}

RunResult runRecall(const std::map<std::string, std::string>& env,
                    const std::string& input, const RunOptions& options) {
  return RecallRun(env, options).feed(input);
}

RunResult runRecall(const std::map<std::string, std::string>& env,
                    const std::string& input,
                    const std::vector<std::string>& extraArgs,
                    const std::vector<std::string>& prefix) {
  return runRecall(env, input, RunOptions{extraArgs, prefix, false});
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before the change, since setenv may invalidate the pointer. An empty saved_ means the
  // variable was unset, which differs from set to "".
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

Dump splitDump(const std::string& err) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // The shape is 20 characters, so the shortest dump has 22. Digits are checked, not ranges.
  if (err.size() < shape.size() + 2 || !err.ends_with("\n\n")) return {};
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = err[i] >= '0' && err[i] <= '9';
    if (shape[i] == 'd' ? !digit : err[i] != shape[i]) return {};
  }
  // The stamp drops its space, and the document keeps one of the two final newlines: 20 characters
  // followed by "a: 1\n\n" make 26, and the document is the 5 characters "a: 1\n".
  return {err.substr(0, shape.size() - 1),
          err.substr(shape.size(), err.size() - shape.size() - 1)};
}

std::vector<std::string> answersIn(const std::string& path) {
  Result<std::unique_ptr<yamlDB>> db = yamlDB::open(path);
  // The reason takes the place of the answers, so a failed comparison shows it.
  if (!db) return {"(unreadable: " + db.error().text + ")"};
  std::vector<std::string> texts;
  for (const auto& [id, a] : (*db)->contents().Knowledge.Answers)
    texts.push_back(a.A.str());
  std::sort(texts.begin(), texts.end());
  return texts;
}
