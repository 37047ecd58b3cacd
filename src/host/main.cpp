#include <cstdio>
#include <string>

#include "host/console_echo.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace {

using namespace fliplay;

class HeadlessHost final : public machine::HostLink {
 public:
  explicit HeadlessHost(machine::Machine& m) : echo_(m, stderr) {}
  void StandardOutput(uint8_t ch) override {
    std::fputc(ch, stdout);
    if (ch == '\n') std::fflush(stdout);
  }
  void VideoModeSet(uint8_t mode) override { echo_.ModeSet(mode); }
  void TextCursorSet(int row, int column) override { echo_.CursorSet(row, column); }
  void TextScrolled(int lines) override { echo_.Scrolled(lines); }
  void Finish() {
    echo_.Flush();
    std::fflush(stdout);
  }

 private:
  host::ConsoleEcho echo_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > machine::kMaxCommandTail) {
    std::fprintf(stderr, "fliplay: the DOS command line is %zu characters long; DOS takes at most %zu\n",
                 tail.size(), machine::kMaxCommandTail);
    return 2;
  }
  machine::Machine m;
  HeadlessHost host(m);
  m.SetHost(&host);
  player::FliPlayer program;
  machine::RunResult result = machine::RunProgram(m, program, tail);
  host.Finish();
  if (!result.fault.empty()) std::fprintf(stderr, "fliplay: internal fault: %s\n", result.fault.c_str());
  return result.exitStatus;
}
