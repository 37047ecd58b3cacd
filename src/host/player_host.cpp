#include "host/player_host.h"

#include <unistd.h>

#include <cstdio>

#include "host/signals.h"

namespace fliplay::host {

PlayerHost::PlayerHost(machine::Machine& m, const HostOptions& options, std::unique_ptr<WindowFrontEnd> window,
                       std::unique_ptr<TerminalFrontEnd> terminal, std::unique_ptr<KeySink> keys)
    : m_(m),
      options_(options),
      window_(std::move(window)),
      terminal_(std::move(terminal)),
      keys_(std::move(keys)),
      echo_(m, [this](const std::string& text) { WriteConsole(text); }, terminal_ != nullptr),
      script_(options.keys),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) != 0) {}

PlayerHost::~PlayerHost() {
  if (terminal_) terminal_->Restore();
}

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

void PlayerHost::Start() { script_.Start(*keys_, m_.Now()); }

void PlayerHost::Finish(int exitStatus) {
  if (finished_) return;
  finished_ = true;
  echo_.Flush();
  trace_.Write(TraceExitLine(ClockTimeNow(m_), exitStatus));
  window_.reset();  // the window closes when the program ends
  if (terminal_) terminal_->Restore();
  if (!heldOutput_.empty()) std::fwrite(heldOutput_.data(), 1, heldOutput_.size(), stdout);
  heldOutput_.clear();
  std::fflush(stdout);
}

void PlayerHost::WriteConsole(const std::string& text) {
  if (terminal_) {
    terminal_->Write(text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void PlayerHost::StandardOutput(uint8_t ch) {
  // Text sent to the terminal's alternate screen would vanish with it; it shows after.
  if (terminal_ && terminal_->ShowsPicture() && stdoutIsTerminal_) {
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

void PlayerHost::VideoModeSet(uint8_t mode) {
  echo_.ModeSet(mode);
  trace_.Write(TraceModeLine(ClockTimeNow(m_), mode));
  if (window_) window_->ModeSet(mode);
  if (terminal_) terminal_->ModeSet(mode);
}

void PlayerHost::FramePresented(uint32_t chunkBytes) {
  ++frames_;
  if (trace_.IsOpen()) {
    std::optional<uint64_t> wall;
    if (!m_.Time().IsVirtual()) wall = WallNanoseconds();
    trace_.Write(TraceFrameLine(ClockTimeNow(m_), frames_, chunkBytes, wall));
  }
  const Picture picture = PictureOf(m_);
  if (recorder_ && recordError_.empty()) {
    std::string error;
    if (!recorder_->Record(picture, error)) recordError_ = error;
  }
  if (window_) window_->Present(picture);
  if (terminal_) terminal_->Present(picture);
  script_.FrameApplied(*keys_, frames_, m_.Now());
}

void PlayerHost::Poll() {
  ThrowIfStopped();
  if (!pacer_.Due(PollPacer::Clock::now())) return;
  if (window_) window_->Poll(*keys_, m_.Now());
  if (terminal_) terminal_->Poll(*keys_, m_.Now());
}

}  // namespace fliplay::host
