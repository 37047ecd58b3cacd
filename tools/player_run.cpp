#include "player_run.h"

#include <memory>

#include "host/options.h"
#include "machine/host_files.h"
#include "machine/pit.h"
#include "machine/program_runner.h"
#include "machine/video.h"
#include "player/program.h"

namespace fliplay::tools {
namespace {

// The timer mode the playback loop sets first of all (the rate generator).
constexpr uint8_t kPlaybackTimerMode = 2;

std::string TrimmedRow(machine::Video& video, int row) {
  std::string text = video.TextRow(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

PlayerRun RunPlayer(const HostFile& file, const RunWay& way) {
  // The file alone in its folder, given as the user gives it to fliplay: by its name, where a
  // name that begins with "-" would be a DOS option.
  auto files = std::make_shared<machine::MemoryHostFiles>();
  files->AddFile("/" + file.name, file.bytes, !file.writable);
  const std::string argument = file.name.starts_with('-') ? "./" + file.name : file.name;
  std::vector<std::string> args = {"--clock=virtual", "--xms=" + std::to_string(way.xmsFreeKb), "--"};
  if (way.disk) args.push_back("-D");
  if (way.speedGiven) args.push_back("-S0");
  args.push_back(argument);
  // The host's own reading of that command line: the machine's settings, DOS's folder and the
  // name the program is given.
  const host::CommandLineOutcome parsed = host::ParseHostCommandLine(args, *files);
  PlayerRun run;
  if (parsed.action != host::CommandLineOutcome::Action::Run) {
    run.exitStatus = parsed.exitStatus;
    run.fault = "the host refuses the command line: " + parsed.message;
    return run;
  }
  machine::MachineSettings settings = parsed.options.Settings();
  settings.hostFiles = files;
  settings.history.xmsMoves = 0;
  machine::Machine m(settings);
  EscAfterFrames host(m, way.escAfterFrames);
  m.SetHost(&host);
  player::FliPlayer program;
  const machine::RunResult result = machine::RunProgram(m, program, parsed.options.commandTail);
  m.SetHost(nullptr);
  run.exitStatus = result.exitStatus;
  run.frames = host.Frames();
  run.playbackBegan = m.Timer().Mode() == kPlaybackTimerMode;
  run.standardOutput = m.StandardOutputText();
  if (const int row = m.Vid().CursorRow(); row > 0) run.consoleLine = TrimmedRow(m.Vid(), row - 1);
  run.fault = result.fault;
  return run;
}

}  // namespace fliplay::tools
