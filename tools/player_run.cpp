#include "player_run.h"

#include <memory>

#include "host/options.h"
#include "machine/host_files.h"
#include "machine/pit.h"
#include "machine/program_runner.h"
#include "machine/video.h"
#include "player/command_line.h"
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
  std::vector<std::string> args = {"--clock=virtual", "--xms=" + std::to_string(way.xmsFreeKb), "--"};
  if (way.disk) args.push_back("-D");
  if (way.speedGiven) args.push_back("-S0");
  auto files = std::make_shared<machine::MemoryHostFiles>();
  // A host file is named as `fliplay PATH` names it, from the host's own folders (their
  // aliases included); the bytes are then held in memory where DOS will look for them.
  host::CommandLineOutcome parsed;
  if (!file.typed.empty()) {
    std::vector<std::string> typed = args;
    typed.push_back(file.typed);
    parsed = host::ParseHostCommandLine(typed);
    const host::AnimationFile& found = parsed.options.animation;
    if (parsed.action == host::CommandLineOutcome::Action::Run && !found.dosPath.empty()) {
      files->SetWorkingDirectory(machine::RealHostFiles().WorkingDirectory());
      files->AddFile(found.dosPath, file.bytes, !file.writable);
    } else {
      parsed = {};
    }
  }
  if (parsed.options.animation.dosPath.empty()) {
    // Otherwise the file alone in its folder, given by its name, where a name that begins with
    // "-" would be a DOS option.
    files->AddFile("/" + file.name, file.bytes, !file.writable);
    args.push_back(player::IsOption(file.name) ? "./" + file.name : file.name);
    // The host's own reading of that command line: the machine's settings, DOS's folder and
    // the name the program is given.
    parsed = host::ParseHostCommandLine(args, *files);
  }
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
