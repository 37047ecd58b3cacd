/*
 * Splits a fuzz input at its first NUL into host arguments and a file, parses the arguments
 * against in-memory files and, if they ask for a run, plays on a machine built for that input
 * alone. EndingHost stands between the machine and PlayerHost, passing callbacks on and adding one
 * key of its own. The order counts: parse, override the options, build the machine, prepare and
 * start the host, run, finish, detach.
 */
#include "host_fuzz_target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/frontends/headless.h"
#include "host/keys/key_script.h"
#include "host/options.h"
#include "host/player_host.h"
#include "machine/host_files.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace fliplay::fuzz {
namespace {

// The host of a real run, pressing Esc after a few frames.
class EndingHost final : public machine::HostLink {
 public:
  EndingHost(host::PlayerHost& inner, machine::Machine& m) : inner_(inner), keys_(host::MakeMachineKeySink(m)) {}
  void StandardOutput(uint8_t ch) override { inner_.StandardOutput(ch); }
  void VideoModeSet(const machine::ModeChange& change) override { inner_.VideoModeSet(change); }
  void TextCursorSet(const machine::TextView& text) override { inner_.TextCursorSet(text); }
  void TextScrolled(int lines) override { inner_.TextScrolled(lines); }
  void Poll(uint64_t now) override { inner_.Poll(now); }
  void FramePresented(const machine::FrameView& frame) override {
    inner_.FramePresented(frame);
    // The equality makes this fire once, on the eighth frame, after the inner host has seen that
    // frame.
    if (++frames_ == 8) host::SendKey(*keys_, frame.inputClocks, {0x01}, host::KeyAction::Tap);
  }

 private:
  host::PlayerHost& inner_;
  std::unique_ptr<host::KeySink> keys_;
  int frames_ = 0;
};

}  // namespace

int FuzzHost(const uint8_t* data, std::size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* nul = std::find(data, end, uint8_t{0});
  if (nul == end) return -1;
  std::vector<std::string> args;
  std::string arg;
  for (const uint8_t* p = data; p != nul; ++p) {
    if (*p == '\n') {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(*p));
    }
  }
  // The last argument has no newline after it: "-D\nanim" gives two, and a NUL in first place
  // gives one empty argument.
  args.push_back(std::move(arg));

  // The animation is the one file DOS has; the arguments find it, or another name, there and
  // never on the host's own files.
  auto files = std::make_shared<machine::MemoryHostFiles>();
  files->AddFile("/ANIM.FLI", std::vector<uint8_t>(nul + 1, end));
  host::CommandLineOutcome outcome = host::ParseHostCommandLine(args, *files);
  if (outcome.action != host::CommandLineOutcome::Action::Run) return outcome.exitStatus;
  host::HostOptions& options = outcome.options;
  // Set before Settings() and PlayerHost read the options, so the input's own choices here never
  // take effect.
  options.display = host::Display::None;
  options.clock = machine::ClockKind::Virtual;
  options.recordPath.clear();
  options.traceFile.clear();

  machine::MachineSettings settings = options.Settings();
  // Moved only now, since the parser above still needed the files.
  settings.hostFiles = std::move(files);
  machine::Machine m(settings);
  host::PlayerHost playerHost(options, host::MakeHeadless(), host::MakeMachineKeySink(m));
  std::string error;
  if (!playerHost.Prepare(error)) std::abort();  // nothing to prepare without outputs
  EndingHost host(playerHost, m);
  m.SetHost(&host);
  player::FliPlayer program;
  playerHost.Start(m.Now(), m.ClockTimeNow());
  const auto result = machine::RunProgram(m, program, options.commandTail);
  playerHost.Finish(result.exitStatus, m.ClockTimeNow());
  // host is declared after m and so destroyed first; m must not keep a pointer to it.
  m.SetHost(nullptr);
  if (!result.fault.empty()) {  // a fault of ours, never of the input
    std::fprintf(stderr, "fault: %s\n", result.fault.c_str());
    std::abort();
  }
  return result.exitStatus;
}

}  // namespace fliplay::fuzz
