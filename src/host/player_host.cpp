#include "host/player_host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/outputs/temporary_file.h"
#include "host/signals.h"

namespace fliplay::host {

std::string RefuseOutputsOverAnimation(const HostOptions& options, const OutputGuard& guard) {
  if (!options.traceFile.empty()) {
    std::string refusal = guard.Refusal("the trace file", options.traceFile);
    if (!refusal.empty()) return refusal;
  }
  if (options.recordDir.empty()) return {};
  if (VideoFormatOf(options.recordDir)) return guard.Refusal("the video", options.recordDir);
  return FrameRecorder(options.recordDir, guard).Refusal();
}

PlayerHost::PlayerHost(const HostOptions& options, std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySink> keys,
                       OutputGuard guard)
    : options_(options),
      frontEnd_(std::move(frontEnd)),
      keys_(std::move(keys)),
      echo_([this](const std::string& text) { frontEnd_->ConsoleText(text); }, frontEnd_->ConsoleInColour()),
      script_(options.keys),
      guard_(std::move(guard)),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) != 0) {}

PlayerHost::~PlayerHost() { SetLastWords(nullptr, nullptr); }

bool PlayerHost::Prepare(std::string& error) {
  error = RefuseOutputsOverAnimation(options_, guard_);
  if (!error.empty()) return false;
  if (const auto format = VideoFormatOf(options_.recordDir)) {
    video_.emplace(options_.recordDir, *format, options_.recordScale.value_or(kSharingSize), guard_);
    if (!video_->Prepare(error)) return false;
  } else if (!options_.recordDir.empty()) {
    recorder_.emplace(options_.recordDir, guard_, FrameRecorder::DefaultWorkers());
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
  if (frontEnd_->ShowsPictureOnTerminal() && stdoutIsTerminal_) {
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
  if (!pacer_.Due(InputClock::At(nowInputClocks))) return;
  frontEnd_->Poll(*keys_, nowInputClocks);
}

uint64_t PlayerHost::PollIntervalInputClocks() const {
  return options_.display == Display::None ? 0 : PollPacer::kIntervalInputClocks;
}

}  // namespace fliplay::host
