#include "host/player_host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/outputs/temporary_file.h"
#include "host/signals.h"
#include "machine/machine.h"

namespace fliplay::host {
namespace {

// How long the host's pause sleeps at most between two looks at what a signal may have left
// (the front-ends' waits end on their events and on signals already).
constexpr int kPausedWakeMs = 250;

// A rate as a decimal number: 2, 0.5, 0.125, 1.5.
std::string RateText(machine::ClockRate rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(rate.num) / rate.den);
  return text;
}

// The name the host keys' files take: the animation's file name without its extension.
std::string ShotName(const AnimationFile& animation) {
  if (animation.hostPath.empty()) return "fliplay";
  const std::string stem = animation.hostPath.stem().string();
  return stem.empty() ? "fliplay" : stem;
}

}  // namespace

OutputGuard GuardFor(const AnimationFile& animation) {
  const std::filesystem::path& path = animation.hostPath;
  if (animation.pinned) return OutputGuard(path, animation.shortName, animation.device, animation.inode);
  return OutputGuard(path.empty() ? std::nullopt : std::optional(path));
}

std::string RefuseOutputsOverAnimation(const HostOptions& options, const OutputGuard& guard) {
  if (!options.traceFile.empty()) {
    std::string refusal = guard.Refusal("the trace file", options.traceFile);
    if (!refusal.empty()) return refusal;
  }
  if (options.recordPath.empty()) return {};
  if (VideoFormatOf(options.recordPath)) return guard.Refusal("the video", options.recordPath);
  return FrameRecorder(options.recordPath, guard).Refusal();
}

PlayerHost::PlayerHost(const HostOptions& options, std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySink> keys,
                       OutputGuard guard)
    : options_(options),
      frontEnd_(std::move(frontEnd)),
      keys_(std::move(keys)),
      hostKeys_(*keys_),
      // Console text on the player's own terminal carries the text attributes as its colours.
      echo_([this](const std::string& text) { frontEnd_->ConsoleText(text); }, frontEnd_->Terminal() != nullptr),
      script_(options.keys),
      guard_(std::move(guard)),
      shots_(options.shotsDir, ShotName(options.animation), guard_),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) != 0) {}

PlayerHost::~PlayerHost() { SetLastWords(nullptr, nullptr); }

bool PlayerHost::Prepare(std::string& error) {
  error = RefuseOutputsOverAnimation(options_, guard_);
  if (!error.empty()) return false;
  if (const auto format = VideoFormatOf(options_.recordPath)) {
    video_.emplace(options_.recordPath, *format, options_.recordScale.value_or(kSharingSize), guard_);
    if (!video_->Prepare(error)) return false;
  } else if (!options_.recordPath.empty()) {
    recorder_.emplace(options_.recordPath, guard_, FrameRecorder::DefaultWorkers());
    if (!recorder_->Prepare(error)) return false;
  }
  if (!options_.traceFile.empty() && !trace_.Open(options_.traceFile)) {
    error = "cannot create the trace file " + options_.traceFile + ": " + std::strerror(errno);
    return false;
  }
  if (trace_.IsOpen() || video_ || recorder_) SetLastWords(&PlayerHost::LastWords, this);
  return true;
}

void PlayerHost::WriteTrace(const std::string& line) {
  if (!trace_.Write(line)) OutputFailed(trace_.Error());
}

void PlayerHost::OutputFailed(const std::string& error) {
  if (outputError_.empty()) outputError_ = error;
}

void PlayerHost::LastWords(void* self, int exitStatus) {
  auto* host = static_cast<PlayerHost*>(self);
  host->trace_.WriteExitAtOnce(host->lastClockTime_.load(), exitStatus);
  // A video cut off before its end would not play, and a frame cut off is no picture: none is
  // left, not even under a temporary name.
  RemoveTemporariesAtOnce();
}

void PlayerHost::Attach(machine::Machine& m) {
  machine_ = &m;
  m.SetHost(this);
  if (!options_.timeScale.IsOwn()) m.Time().SetRate(options_.timeScale);
  ShowHostState();
}

void PlayerHost::Start(uint64_t startInputClocks, int32_t clockTime) {
  const std::filesystem::path& file = options_.animation.hostPath;
  WriteTrace(TraceStartLine(clockTime, file.empty() ? std::nullopt : std::optional(NameText(file.string()))));
  script_.Start(*keys_, startInputClocks);
}

bool PlayerHost::FinishRecording(int32_t clockTime) {
  if (std::string error; recorder_ && !recorder_->Finish(error)) OutputFailed(error);
  if (video_) {
    std::string error;
    if (!outputError_.empty()) {
      video_->Abandon();  // the run has failed: no video
    } else if (!video_->Finish(clockTime, error)) {
      OutputFailed(error);
    }
  }
  if (capture_) {
    // A capture still running ends with the run, as a --record video does.
    std::string error;
    if (!outputError_.empty()) {
      capture_->Abandon();
    } else if (!capture_->Finish(clockTime, error)) {
      OutputFailed(error);
    }
    capture_.reset();
  }
  return outputError_.empty();
}

void PlayerHost::Finish(int exitStatus, int32_t clockTime) {
  if (finished_) return;
  finished_ = true;
  // Every queued frame is in the folder, or the run fails, before the run's end is traced; a
  // signal that ends the process during the wait still has the trace's last words said.
  FinishRecording(clockTime);
  SetLastWords(nullptr, nullptr);
  echo_.Flush();
  WriteTrace(TraceExitLine(clockTime, exitStatus));
  if (!trace_.Close()) OutputFailed(trace_.Error());
  frontEnd_->Restore();
  if (!heldOutput_.empty()) std::fwrite(heldOutput_.data(), 1, heldOutput_.size(), stdout);
  heldOutput_.clear();
  std::fflush(stdout);
}

void PlayerHost::DropOutputs() {
  if (video_) video_->Abandon();
  video_.reset();
  if (trace_.IsOpen()) {
    trace_.Close();
    std::error_code ignored;
    std::filesystem::remove(options_.traceFile, ignored);
  }
}

void PlayerHost::StandardOutput(uint8_t ch) {
  // Text sent to the terminal's alternate screen would vanish with it; it shows after.
  if (const SharedTerminal* terminal = frontEnd_->Terminal(); terminal && terminal->ShowsPicture() && stdoutIsTerminal_) {
    heldOutput_.push_back(static_cast<char>(ch));
    return;
  }
  if (!heldOutput_.empty()) {
    std::fwrite(heldOutput_.data(), 1, heldOutput_.size(), stdout);
    heldOutput_.clear();
  }
  std::fputc(ch, stdout);
  if (ch == '\n') std::fflush(stdout);
}

void PlayerHost::VideoModeSet(const machine::ModeChange& change) {
  lastClockTime_ = change.clockTime;
  // A mode set clears the screen: mode 13h is black until its first whole frame.
  showingPicture_ = change.mode == 0x13;
  shownFrame_ = 0;
  shownPixels_.fill(0);
  shownDac_ = {};
  echo_.ModeSet();
  if (change.mode == 0x13 && !endlessNoticeSaid_) {
    // Playback starts: a run that only a signal will end says so, once.
    endlessNoticeSaid_ = true;
    if (const std::string notice = EndlessRunNotice(options_); !notice.empty()) {
      std::fprintf(stderr, "fliplay: %s\n", notice.c_str());
    }
  }
  WriteTrace(TraceModeLine(change.clockTime, change.mode));
  frontEnd_->ModeSet(change.mode);
}

void PlayerHost::FramePresented(const machine::FrameView& frame) {
  ++frames_;
  lastClockTime_ = frame.clockTime;
  if (trace_.IsOpen()) {
    std::optional<uint64_t> wall;
    if (options_.clock == machine::ClockKind::Real) wall = WallNanoseconds();
    WriteTrace(TraceFrameLine(frame.clockTime, frames_, frame.chunkBytes, wall));
  }
  const Picture picture{frame.pixels, frame.dac};
  if (recorder_ && outputError_.empty()) {
    std::string error;
    if (!recorder_->Record(picture, error)) OutputFailed(error);
  }
  if (video_ && outputError_.empty()) {
    std::string error;
    if (!video_->Record(picture, frame.clockTime, error)) OutputFailed(error);
  }
  if (capture_ && outputError_.empty()) {
    std::string error;
    if (!capture_->Record(picture, frame.clockTime, error)) OutputFailed(error);
  }
  if (frontEnd_->TakesHostKeys()) {
    std::copy(frame.pixels.begin(), frame.pixels.end(), shownPixels_.begin());
    shownDac_ = frame.dac;
    shownFrame_ = frames_;
  }
  frontEnd_->Present(picture);
  script_.FrameApplied(*keys_, frames_, frame.inputClocks);
}

void PlayerHost::PassEnded(uint64_t inputClocks) {
  if (options_.passes == 0 || ++passes_ != options_.passes) return;
  // As the user striking Esc after the last frame of the pass.
  static const KeyChord kEsc = *LookupKeyName("esc");
  SendKey(*keys_, inputClocks, kEsc, KeyAction::Tap);
}

void PlayerHost::Poll(uint64_t nowInputClocks) {
  try {
    ThrowIfStopped();
  } catch (const HostStop&) {
    if (options_.stopLeavesNoOutput) DropOutputs();
    throw;
  }
  if (TakeContinued()) frontEnd_->Continued();
  if (std::string error; recorder_ && outputError_.empty() && recorder_->Failed(error)) OutputFailed(error);
  if (!outputError_.empty()) throw OutputFailure{};
  // A sleep that ends on input is followed by a look at once; others are looked at no more
  // often than the pacer allows.
  const bool sleepsEndOnInput = machine_ && machine_->SleepInput() >= 0;
  if (!sleepsEndOnInput && !pacer_.Due(InputClock::At(nowInputClocks))) return;
  frontEnd_->Poll(KeysIn(), nowInputClocks);
  TakeHostActions();
  // Paused, the program does not run: the host sleeps here until the user goes on. A key for
  // the program goes on too, so that it sees the key at once (closing the window is Esc).
  hostKeys_.TakeKeyPassed();
  while (paused_) {
    // Job control may stop and continue the process meanwhile: the terminal is taken again
    // before it is read.
    if (TakeContinued()) frontEnd_->Continued();
    frontEnd_->WaitForInput(KeysIn(), nowInputClocks, kPausedWakeMs);
    ThrowIfStopped();
    if (TakeContinued()) frontEnd_->Continued();
    if (!outputError_.empty()) throw OutputFailure{};
    TakeHostActions();
    if (paused_ && hostKeys_.TakeKeyPassed()) TogglePause();
  }
}

void PlayerHost::TakeHostActions() {
  for (const HostAction action : hostKeys_.TakeActions()) {
    const machine::ClockRate rate = machine_ ? machine_->Time().Rate() : machine::ClockRate{};
    switch (action) {
      case HostAction::Pause: TogglePause(); break;
      case HostAction::Shot: Shot(); break;
      case HostAction::Capture: ToggleCapture(); break;
      case HostAction::Slower: ChangeRate(rate.Halved()); break;
      case HostAction::Faster: ChangeRate(rate.Doubled()); break;
      case HostAction::OwnRate: ChangeRate({}); break;
      case HostAction::Help: ShowHelp(); break;
    }
  }
}

int32_t PlayerHost::ClockTimeNow() const { return machine_ ? machine_->ClockTimeNow() : lastClockTime_.load(); }

void PlayerHost::WriteHostTrace(std::string_view action, const std::string& fields) {
  if (!trace_.IsOpen()) return;
  std::optional<uint64_t> wall;
  if (options_.clock == machine::ClockKind::Real) wall = WallNanoseconds();
  WriteTrace(TraceHostLine(ClockTimeNow(), action, fields, wall));
}

void PlayerHost::TogglePause() {
  paused_ = !paused_;
  // The trace's moment is the one time stands still at, on both sides of the pause.
  if (paused_) {
    if (machine_) machine_->Time().Suspend();
    WriteHostTrace("pause", "");
  } else {
    WriteHostTrace("go on", "");
    if (machine_) machine_->Time().Resume();
  }
  ShowHostState();
}

void PlayerHost::ChangeRate(machine::ClockRate rate) {
  if (!machine_ || machine_->Time().Rate() == rate || !machine_->Time().SetRate(rate)) return;
  WriteHostTrace("rate", ",\"rate\":" + RateText(rate));
  ShowHostState();
}

void PlayerHost::Shot() {
  if (!outputError_.empty()) return;
  if (!showingPicture_) {
    WriteHostTrace("shot", ",\"file\":null");  // no picture on the screen: text mode
    return;
  }
  std::string error;
  const auto path = shots_.WriteShot(Picture{shownPixels_, shownDac_}, error);
  if (!path) return OutputFailed(error);
  WriteHostTrace("shot",
                 ",\"file\":" + JsonString(NameText(path->string())) + ",\"frame\":" + std::to_string(shownFrame_));
}

void PlayerHost::ToggleCapture() {
  if (!outputError_.empty()) return;
  std::string error;
  const int32_t now = ClockTimeNow();
  if (capture_) {
    const bool finished = capture_->Finish(now, error);
    capture_.reset();
    if (!finished) return OutputFailed(error);
    std::error_code ec;
    const bool written = std::filesystem::exists(captureFile_, ec);
    WriteHostTrace("capture", ",\"file\":" + (written ? JsonString(NameText(captureFile_.string())) : "null") +
                                  ",\"on\":false,\"frame\":" + std::to_string(shownFrame_));
    ShowHostState();
    return;
  }
  const auto path = shots_.CaptureName(error);
  if (!path) return OutputFailed(error);
  captureFile_ = *path;
  capture_.emplace(captureFile_, VideoFormat::Mkv, kSharingSize, shots_.Guard());
  if (!capture_->Prepare(error)) {
    capture_.reset();
    return OutputFailed(error);
  }
  // The picture on the screen opens the capture; as in a --record video it is no frame of it
  // until the next one replaces it, so the capture holds the frames presented while it runs.
  if (showingPicture_ && !capture_->Record(Picture{shownPixels_, shownDac_}, now, error)) {
    capture_.reset();
    return OutputFailed(error);
  }
  // A process that ends at once leaves no capture cut off: its temporary goes.
  SetLastWords(&PlayerHost::LastWords, this);
  // "frame": the one on the screen, which the capture starts after; at its end, its last one.
  WriteHostTrace("capture", ",\"file\":" + JsonString(NameText(captureFile_.string())) +
                                ",\"on\":true,\"frame\":" + std::to_string(shownFrame_));
  ShowHostState();
}

void PlayerHost::ShowHelp() {
  WriteHostTrace("help", "");
  // The user reads; the program sees no time pass meanwhile, as in a pause.
  machine::TimeSource* time = machine_ ? &machine_->Time() : nullptr;
  if (time) time->Suspend();
  frontEnd_->ShowHelp(HostKeysHelp());
  if (time) time->Resume();
}

void PlayerHost::ShowHostState() {
  std::string state;
  if (machine_ && !machine_->Time().Rate().IsOwn()) state += " \u2014 \u00D7" + RateText(machine_->Time().Rate());
  if (capture_) state += " \u2014 capturing";
  if (paused_) state += " \u2014 paused";
  frontEnd_->ShowHostState(state);
}

uint64_t PlayerHost::PollIntervalInputClocks() const {
  return options_.display == Display::None ? 0 : PollPacer::kIntervalInputClocks;
}

}  // namespace fliplay::host
