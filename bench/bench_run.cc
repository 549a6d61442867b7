// bench_run [-i IN] [-o OUT] [-e ERR] PROGRAM [ARGS...]
// Runs PROGRAM once with its standard input from IN and its standard output
// and error to OUT and ERR (/dev/null by default), in the environment of
// bench_run, and prints one line for the run:
//   WALL_SECONDS MAXRSS_KIB USER_SECONDS SYSTEM_SECONDS EXIT_STATUS
// The peak memory is the child's own (ru_maxrss from wait4), so it does not
// include bench_run.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Opens path onto fd in the child; exits the child on failure.
void redirect(const char* path, int fd, int flags) {
  int f = open(path, flags, 0644);
  if (f < 0 || dup2(f, fd) < 0) {
    std::fprintf(stderr, "bench_run: open %s: %s\n", path,
                 std::strerror(errno));
    _exit(127);
  }
  close(f);
}

}  // namespace

int main(int argc, char** argv) {
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  const char* err = "/dev/null";
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-' && argv[i][2] == 0; i += 2) {
    switch (argv[i][1]) {
      case 'i':
        in = argv[i + 1];
        break;
      case 'o':
        out = argv[i + 1];
        break;
      case 'e':
        err = argv[i + 1];
        break;
      default:
        i = argc;
        break;
    }
  }
  if (i >= argc) {
    std::fprintf(
        stderr,
        "usage: bench_run [-i IN] [-o OUT] [-e ERR] PROGRAM [ARGS...]\n");
    return 2;
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "bench_run: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (pid == 0) {
    redirect(in, 0, O_RDONLY);
    redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(err, 2, O_WRONLY | O_CREAT | O_TRUNC);
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "bench_run: exec %s: %s\n", argv[i],
                 std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage use{};
  while (wait4(pid, &status, 0, &use) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "bench_run: wait: %s\n", std::strerror(errno));
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall =
      (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %.6f %.6f %d\n", wall, use.ru_maxrss,
              seconds(use.ru_utime), seconds(use.ru_stime), code);
  return 0;
}
