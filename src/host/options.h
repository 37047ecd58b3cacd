#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/animation_file.h"
#include "host/keys/key_names.h"
#include "host/outputs/video_size.h"
#include "machine/host_files.h"
#include "machine/settings.h"
#include "machine/time_source.h"

namespace fliplay::host {

enum class Display { Auto, Window, Terminal, None };
// How the terminal front-end draws the picture: asked of the terminal, or one protocol.
enum class TerminalGraphics { Auto, Sixel, Kitty, Iterm, Blocks };

// What the host command line settles.
struct HostOptions {
  Display display = Display::Auto;
  TerminalGraphics terminalGraphics = TerminalGraphics::Auto;
  machine::ClockKind clock = machine::ClockKind::Real;
  std::vector<ScriptedKey> keys;
  // Empty: no recording. A path whose extension names a video format (VideoFormatOf) is one
  // video file; any other is a folder of PNGs.
  std::string recordPath;
  std::optional<VideoSize> recordScale;  // the size of a scaled video; unset: kSharingSize
  uint32_t passes = 0;                   // 0: play until a key; else end after this many passes
  std::string traceFile;   // empty: no trace
  std::string shotsDir = ".";       // where the host keys' screenshots and captures go
  machine::ClockRate timeScale;     // the clock's rate at the start, in real time
  bool xmsInstalled = true;
  uint16_t xmsFreeKb = 65535;
  std::optional<uint32_t> memoryKb;  // unset: what a 640 KB PC leaves
  bool noMode13h = false;
  // A run of a collection (--each): a run cut off by a signal leaves no video and no trace.
  bool stopLeavesNoOutput = false;
  // The DOS command tail: a blank before each argument, as COMMAND.COM builds it, with the
  // animation's short name in place of a host path DOS cannot take.
  std::string commandTail;
  AnimationFile animation;

  // The machine these options describe; DOS's current directory is the animation's folder
  // when it is given by a host path.
  machine::MachineSettings Settings() const;
};

// Exit statuses of the host's own refusals, kept apart from the program's statuses (0, 100,
// 150 to 162, 201, 215, 255 and the DOS error codes below 100).
inline constexpr int kExitUsage = 64;
inline constexpr int kExitTailTooLong = 65;
inline constexpr int kExitHostFailure = 70;

// The runs of `fliplay --each`: one a file, in the order given, each with the same host and DOS
// options, and --record and --trace with the file's name for %n.
struct Collection {
  std::vector<std::string> files;  // as typed
  std::vector<HostOptions> runs;   // one a file, its animation found and its tail built
  unsigned jobs = 1;               // --jobs, or the number of cores
};

// --record and --trace with --each: %n is the file's name without its folder and extension, %%
// a percent sign. Nothing when the pattern holds another % sequence.
std::optional<std::string> ExpandOutputPattern(std::string_view pattern, std::string_view file);

struct CommandLineOutcome {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  HostOptions options;
  std::optional<Collection> each;  // with --each: the runs (options then holds the host options)
  std::string message;  // for Refuse: the reason, without the program name
  int exitStatus = 0;   // for Refuse
};

// Parses the host command line (the arguments after the program name) and finds the animation
// among these files: the host's own unless others are given.
CommandLineOutcome ParseHostCommandLine(const std::vector<std::string>& args);
CommandLineOutcome ParseHostCommandLine(const std::vector<std::string>& args, const machine::HostFiles& files);

// The line said on standard error as playback starts in a run that nothing will end but a signal: nothing is
// shown (--display=none), written, scripted or counted. Empty for any other run.
std::string EndlessRunNotice(const HostOptions& options);

std::string UsageText();
std::string VersionText();

}  // namespace fliplay::host
