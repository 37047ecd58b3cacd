#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/keys/key_names.h"
#include "host/outputs/video_record.h"
#include "machine/settings.h"

namespace fliplay::host {

enum class Display { Auto, Window, Terminal, None };

// What the host command line settles.
struct HostOptions {
  Display display = Display::Auto;
  machine::ClockKind clock = machine::ClockKind::Real;
  std::vector<ScriptedKey> keys;
  // Empty: no recording. A path whose extension names a video format (VideoFormatOf) is one
  // video file; any other is a folder of PNGs.
  std::string recordDir;
  std::optional<VideoSize> recordScale;  // the size of a scaled video; unset: kSharingSize
  uint32_t passes = 0;                   // 0: play until a key; else end after this many passes
  std::string traceFile;   // empty: no trace
  bool xmsInstalled = true;
  uint16_t xmsFreeKb = 65535;
  std::optional<uint32_t> memoryKb;  // unset: what a 640 KB PC leaves
  bool noMode13h = false;
  // The DOS command tail: a blank before each argument, as COMMAND.COM builds it.
  std::string commandTail;

  // The machine these options describe.
  machine::MachineSettings Settings() const;
};

// Exit statuses of the host's own refusals, kept apart from the program's statuses (0, 100,
// 150 to 162, 201, 215, 255 and the DOS error codes below 100).
inline constexpr int kExitUsage = 64;
inline constexpr int kExitTailTooLong = 65;
inline constexpr int kExitHostFailure = 70;

struct CommandLineOutcome {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  HostOptions options;
  std::string message;  // for Refuse: the reason, without the program name
  int exitStatus = 0;   // for Refuse
};

// Parses the host command line (the arguments after the program name).
CommandLineOutcome ParseHostCommandLine(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();

}  // namespace fliplay::host
