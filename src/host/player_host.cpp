#include "host/player_host.h"

#include <unistd.h>

#include <cstdio>

#include "host/signals.h"

namespace fliplay::host {

PlayerHost::PlayerHost(const HostOptions& options, std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySink> keys)
    : options_(options),
      frontEnd_(std::move(frontEnd)),
      keys_(std::move(keys)),
      echo_([this](const std::string& text) { frontEnd_->ConsoleText(text); }, frontEnd_->ConsoleInColour()),
      script_(options.keys),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) != 0) {}

bool PlayerHost::Prepare(std::string& error) {
  if (!options_.recordDir.empty()) {
    recorder_.emplace(options_.recordDir);
    if (!recorder_->Prepare(error)) return false;
  }
  if (!options_.traceFile.empty() && !trace_.Open(options_.traceFile)) {
    error = "cannot create the trace file " + options_.traceFile;
    return false;
  }
  return true;
}

void PlayerHost::Start(uint64_t startInputClocks) { script_.Start(*keys_, startInputClocks); }

void PlayerHost::Finish(int exitStatus, int32_t clockTime) {
  if (finished_) return;
  finished_ = true;
  echo_.Flush();
  trace_.Write(TraceExitLine(clockTime, exitStatus));
  frontEnd_->Restore();
  if (!heldOutput_.empty()) std::fwrite(heldOutput_.data(), 1, heldOutput_.size(), stdout);
  heldOutput_.clear();
  std::fflush(stdout);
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
  echo_.ModeSet();
  trace_.Write(TraceModeLine(change.clockTime, change.mode));
  frontEnd_->ModeSet(change.mode);
}

void PlayerHost::FramePresented(const machine::FrameView& frame) {
  ++frames_;
  if (trace_.IsOpen()) {
    std::optional<uint64_t> wall;
    if (options_.clock == machine::ClockKind::Real) wall = WallNanoseconds();
    trace_.Write(TraceFrameLine(frame.clockTime, frames_, frame.chunkBytes, wall));
  }
  const Picture picture{frame.pixels, frame.dac};
  if (recorder_ && recordError_.empty()) {
    std::string error;
    if (!recorder_->Record(picture, error)) recordError_ = error;
  }
  frontEnd_->Present(picture);
  script_.FrameApplied(*keys_, frames_, frame.inputClocks);
}

void PlayerHost::Poll(uint64_t nowInputClocks) {
  ThrowIfStopped();
  if (!pacer_.Due(InputClock::At(nowInputClocks))) return;
  frontEnd_->Poll(*keys_, nowInputClocks);
}

uint64_t PlayerHost::PollIntervalInputClocks() const {
  return options_.display == Display::None ? 0 : PollPacer::kIntervalInputClocks;
}

}  // namespace fliplay::host
