#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/frontends/console_echo.h"
#include "host/frontends/front_end.h"
#include "host/keys/key_script.h"
#include "host/keys/poll_pacer.h"
#include "host/options.h"
#include "host/outputs/png_record.h"
#include "host/outputs/trace.h"
#include "host/outputs/video_record.h"
#include "machine/host_link.h"

namespace fliplay::host {

// Connects the machine to the real computer for one run: the chosen front-end, the console
// echo, the recording, the trace and the scripted keys.
class PlayerHost final : public machine::HostLink {
 public:
  PlayerHost(const HostOptions& options, std::unique_ptr<FrontEnd> frontEnd, std::unique_ptr<KeySink> keys);

  // Opens the recording and the trace; false with the reason when one cannot be made.
  bool Prepare(std::string& error);
  // The program is about to start, at emulated time `startInputClocks`.
  void Start(uint64_t startInputClocks);
  // The program has ended with this exit status (the program's, or 128 + a signal), at this
  // ClockTime.
  void Finish(int exitStatus, int32_t clockTime);

  void StandardOutput(uint8_t ch) override;
  void VideoModeSet(const machine::ModeChange& change) override;
  void TextCursorSet(const machine::TextView& text) override { echo_.CursorSet(text); }
  void TextScrolled(int lines) override { echo_.Scrolled(lines); }
  void FramePresented(const machine::FrameView& frame) override;
  void Poll(uint64_t nowInputClocks) override;

  uint32_t FramesPresented() const { return frames_; }
  // A failure of the recording, reported once the run is over.
  const std::string& RecordError() const { return recordError_; }

 private:
  const HostOptions& options_;
  std::unique_ptr<FrontEnd> frontEnd_;
  std::unique_ptr<KeySink> keys_;
  ConsoleEcho echo_;
  KeyScript script_;
  PollPacer pacer_;
  std::optional<FrameRecorder> recorder_;
  std::optional<VideoRecorder> video_;
  // --passes: the frame after which the host strikes a key (0: none).
  uint64_t lastFrameOfPasses_ = 0;
  TraceFile trace_;
  uint32_t frames_ = 0;
  std::string recordError_;
  // DOS standard output held back while the terminal shows the picture on the same terminal.
  bool stdoutIsTerminal_ = false;
  std::string heldOutput_;
  bool finished_ = false;
};

}  // namespace fliplay::host
