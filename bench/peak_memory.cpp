// Runs a command and reports its peak resident memory and CPU time, as the kernel accounts them
// for the child alone (wait4's rusage).
//   peak_memory REPORT-FILE COMMAND [ARGUMENT]...
// REPORT-FILE gets one line: "maxrss_kb user_s system_s exit_status". The command's standard
// streams are this program's. This helper is small, so the resident set its child has between
// fork and exec (which ru_maxrss counts too) stays far below what any measured command uses; a
// Python parent would add its own dozen megabytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_memory REPORT-FILE COMMAND [ARGUMENT]...\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (!report) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(report, "%ld %.6f %.6f %d\n", usage.ru_maxrss, usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
               usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, code);
  std::fclose(report);
  return code;
}
