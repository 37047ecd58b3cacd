#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/frontends/console_echo.h"
#include "host/keys/key_script.h"
#include "host/options.h"
#include "host/outputs/png_record.h"
#include "host/keys/poll_pacer.h"
#include "host/frontends/terminal.h"
#include "host/outputs/trace.h"
#include "host/frontends/window.h"
#include "machine/host_link.h"
#include "machine/machine.h"

namespace fliplay::host {

// Connects the machine to the real computer for one run: the chosen front-end, the console
// echo, the recording, the trace and the scripted keys.
class PlayerHost final : public machine::HostLink {
 public:
  PlayerHost(machine::Machine& m, const HostOptions& options, std::unique_ptr<WindowFrontEnd> window,
             std::unique_ptr<TerminalFrontEnd> terminal, std::unique_ptr<KeySink> keys);
  ~PlayerHost() override;

  // Opens the recording and the trace; false with the reason when one cannot be made.
  bool Prepare(std::string& error);
  // The program is about to start.
  void Start();
  // The program has ended with this exit status (the program's, or 128 + a signal).
  void Finish(int exitStatus);

  void StandardOutput(uint8_t ch) override;
  void VideoModeSet(uint8_t mode) override;
  void TextCursorSet(int row, int column) override { echo_.CursorSet(row, column); }
  void TextScrolled(int lines) override { echo_.Scrolled(lines); }
  void FramePresented(uint32_t chunkBytes) override;
  void Poll() override;

  uint32_t FramesPresented() const { return frames_; }
  // A failure of the recording, reported once the run is over.
  const std::string& RecordError() const { return recordError_; }

 private:
  void WriteConsole(const std::string& text);

  machine::Machine& m_;
  const HostOptions& options_;
  std::unique_ptr<WindowFrontEnd> window_;
  std::unique_ptr<TerminalFrontEnd> terminal_;
  std::unique_ptr<KeySink> keys_;
  ConsoleEcho echo_;
  KeyScript script_;
  PollPacer pacer_;
  std::optional<FrameRecorder> recorder_;
  TraceFile trace_;
  uint32_t frames_ = 0;
  std::string recordError_;
  // DOS standard output held back while the terminal shows the picture on the same terminal.
  bool stdoutIsTerminal_ = false;
  std::string heldOutput_;
  bool finished_ = false;
};

}  // namespace fliplay::host
