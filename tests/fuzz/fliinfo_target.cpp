#include "fliinfo_target.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fli_inspect.h"
#include "fli_report.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "machine/video.h"
#include "player/program.h"

namespace fliplay::fuzz {
namespace {

using tools::Outcome;

// Esc comes after this many frames at the latest: a pass of thousands of frames, each held for
// up to 32760 clock units at the header's speed, costs more than the fuzzer should spend on one
// input. The printed forms are only checked for their form, so their runs stop sooner.
constexpr uint32_t kPlayedFramesAtMost = 34;
constexpr uint32_t kPrintedFramesAtMost = 2;

struct Collected final : tools::InspectSink {
  std::vector<tools::FrameInfo> frames;
  tools::Summary summary;
  tools::Refusal refusal;
  bool refused = false;
  void Header(const tools::HeaderInfo&) override {}
  void Frame(const tools::FrameInfo& f) override { frames.push_back(f); }
  void Verdict(const tools::Summary& s) override { summary = s; }
  void Refused(const tools::Refusal& r) override {
    refusal = r;
    refused = true;
  }
};

// A host folder of this process for the animation file, removed when the process ends.
const std::filesystem::path& Folder() {
  struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
      std::string name = (std::filesystem::temp_directory_path() / "fliinfo-fuzz-XXXXXX").string();
      if (!mkdtemp(name.data())) std::abort();
      path = name;
    }
    ~TempFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const TempFolder folder;
  return folder.path;
}

struct PlayerRun {
  int exitStatus = -1;
  int frames = 0;
  std::string out;
  std::string screen;
};

PlayerRun Play(bool xms, uint32_t escAfter) {
  machine::MachineSettings settings;
  settings.currentDirectory = Folder();
  machine::Machine m(settings);
  EscAfterFrames host(m, escAfter);
  m.SetHost(&host);
  player::FliPlayer program;
  const auto result = machine::RunProgram(m, program, xms ? " -S0 anim.fli" : " -D -S0 anim.fli");
  if (!result.fault.empty()) {
    std::fprintf(stderr, "fault: %s\n", result.fault.c_str());
    std::abort();
  }
  PlayerRun run{result.exitStatus, static_cast<int>(host.Frames()), m.StandardOutputText(), ""};
  for (int row = 0; row < machine::Video::kTextRows; ++row) run.screen += m.Vid().TextRow(row) + "\n";
  return run;
}

bool Agrees(const Outcome& o, const PlayerRun& run, uint32_t escAfter) {
  if (run.exitStatus != o.exitStatus) return false;
  const int framesBefore = o.frame > 0 ? static_cast<int>(o.frame) - 1 : 0;
  switch (o.kind) {
    case Outcome::Kind::Plays: return run.frames == static_cast<int>(escAfter) && run.out.empty();
    case Outcome::Kind::RuntimeError: {
      char start[32];
      std::snprintf(start, sizeof start, "Runtime error %03d at ", o.code);
      return run.out.starts_with(start) && run.frames == framesBefore;
    }
    case Outcome::Kind::Message:
      return run.screen.find(o.message + "\n") != std::string::npos && run.frames == framesBefore;
    case Outcome::Kind::Fault: return false;
  }
  return false;
}

// The listing explains the run: a run ends no further than one frame past what the listing could
// follow, says why when it stops, and from the disk plays only a file that holds the whole pass.
bool Explained(const Outcome& o, const Collected& got, bool fromXms, uint32_t escAfter) {
  if (o.kind == Outcome::Kind::Plays) {
    return fromXms || got.refused || got.summary.framesListed == got.summary.framesExpected ||
           escAfter < got.summary.framesExpected + 1;
  }
  if (o.reason.empty()) return false;
  return got.refused ? o.frame == 0 : o.frame <= got.summary.framesListed + 1;
}

// One JSON object a line: the header, each frame and the verdict, or one error object.
bool WellFormedJson(const std::string& json, std::size_t objects) {
  std::istringstream lines(json);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    if (!line.starts_with("{\"type\":\"") || !line.ends_with("}")) return false;
  }
  return count == objects;
}

}  // namespace

int FuzzFliinfo(const uint8_t* data, std::size_t size) {
  const tools::MemorySource file({data, size});
  tools::InspectOptions options;
  options.framesAtMost = kPlayedFramesAtMost;
  Collected got;
  const bool fli = tools::Inspect(file, "ANIM.FLI", options, got);
  std::ostringstream text, json;
  tools::TextReport textReport(text, text);
  tools::JsonReport jsonReport(json);
  tools::InspectOptions printed = options;
  printed.framesAtMost = kPrintedFramesAtMost;
  tools::InspectOptions smallXms = printed;
  smallXms.xmsFreeKb = 64;
  if (tools::Inspect(file, "ANIM.FLI", smallXms, textReport) != fli || tools::Inspect(file, "ANIM.FLI", printed, jsonReport) != fli ||
      fli == got.refused) {
    std::fprintf(stderr, "the analysis differs between runs\n");
    return -1;
  }
  if (!WellFormedJson(json.str(), got.refused ? 1 : got.frames.size() + 2)) {
    std::fprintf(stderr, "malformed JSON Lines:\n%s", json.str().c_str());
    return -1;
  }

  const Outcome& xms = got.refused ? got.refusal.player : got.summary.xmsSpeedOption;
  const Outcome& disk = got.refused ? got.refusal.player : got.summary.diskSpeedOption;
  const uint32_t escAfter = got.refused ? 3 : std::min(got.summary.framesExpected + 1, kPlayedFramesAtMost);
  {
    std::ofstream out(Folder() / "ANIM.FLI", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const auto& [outcome, fromXms] : {std::pair{&xms, true}, std::pair{&disk, false}}) {
    const PlayerRun run = Play(fromXms, escAfter);
    if (!Agrees(*outcome, run, escAfter)) {
      std::fprintf(stderr, "%s: fliinfo says %s\nthe player ended with %d after %d frames: %s%s", fromXms ? "XMS" : "-D",
                   tools::Describe(*outcome).c_str(), run.exitStatus, run.frames, run.out.c_str(), run.screen.c_str());
      return -1;
    }
    if (!Explained(*outcome, got, fromXms, escAfter)) {
      std::fprintf(stderr, "%s: the listing does not explain %s\n", fromXms ? "XMS" : "-D", tools::Describe(*outcome).c_str());
      return -1;
    }
  }
  return got.refused ? got.refusal.player.exitStatus : got.summary.xms.exitStatus;
}

}  // namespace fliplay::fuzz
