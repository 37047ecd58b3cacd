#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/frontends/front_end.h"
#include "host/frontends/terminal_detect.h"
#include "host/frontends/terminal_graphics.h"
#include "host/frontends/terminal_render.h"
#include "host/frontends/terminal_writer.h"

namespace fliplay::host {

// The terminal front-end: the controlling terminal in raw mode, text lines in the normal
// screen, the mode 13h picture in the alternate screen (as an image where the terminal shows
// them, else in half blocks), keys read without waiting. Everything it shows is written by a
// worker (TerminalWriter), so a slow terminal never holds up the player.
class TerminalFrontEnd final : public FrontEnd, public SharedTerminal {
 public:
  // Opens the controlling terminal and finds how it shows pictures (`graphics`, or by asking it
  // when Auto); nothing when there is no terminal.
  static std::unique_ptr<TerminalFrontEnd> Open(TerminalGraphics graphics, std::string& error);
  ~TerminalFrontEnd() override;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  void ModeSet(uint8_t mode) override;
  void Present(const Picture& picture) override;
  // Reads the keys typed since the last call and redraws after a resize; never waits.
  void Poll(KeySink& keys, uint64_t nowInputClocks) override;
  // Console lines go to the terminal's normal screen.
  void ConsoleText(std::string_view text) override { Write(text); }
  // Gives the terminal back as it was found; safe to call more than once.
  void Restore() override;
  const SharedTerminal* Terminal() const override { return this; }
  bool ShowsPicture() const override { return inPicture_; }
  void Continued() override;
  bool QuitAsked() const override { return ctrlC_; }
  bool TakesHostKeys() const override { return true; }
  // Sleeps in poll(2) on the terminal until a key or a signal comes.
  void WaitForInput(KeySink& keys, uint64_t nowInputClocks, int timeoutMs) override;
  // The terminal, until it has gone or been given back.
  int InputDescriptor() const override { return gone_ || restored_ ? -1 : fd_; }
  // Shown on the last row under the picture, which then leaves that row free.
  void ShowHostState(std::string_view state) override;

 private:
  TerminalFrontEnd(int fd, const termios& saved, TerminalGraphics graphics);
  void Write(std::string_view text);
  // Puts the terminal in raw mode (at start, and again after the process is continued).
  void TakeTerminal();
  // Raw mode while the picture shows: without output processing, whose look at every byte of a
  // picture costs the kernel more than the rest of its writing (the writer ends text lines).
  termios PictureMode() const;
  void EnterPicture();
  void LeavePicture();
  // On the worker: what brings the terminal to `picture`.
  void Draw(const Picture& picture, bool whole, std::string& out);
  // What leaves the picture screen, an image's removal first.
  std::string LeaveSequence() const;
  // The row under the picture that shows the host's state ("fliplay — paused"), as text.
  static std::string HostStateRow(const std::string& state, int row, int columns);

  int fd_;
  termios saved_;
  termios raw_{};
  bool restored_ = false;
  bool inPicture_ = false;
  bool ctrlC_ = false;  // Ctrl-C has been struck
  std::atomic<bool> gone_{false};
  TerminalChoice choice_;
  TerminalReportFilter reports_;
  // The host's state, shown under the picture; set by the player's thread, drawn by the worker.
  std::mutex hostStateMutex_;
  std::string hostState_;
  // The worker's: the half blocks or the images, and the layout drawn last.
  PictureRenderer renderer_;
  std::unique_ptr<ImageRenderer> images_;
  PixelLayout layout_;
  winsize drawnSize_{};
  std::unique_ptr<TerminalWriter> writer_;
};

}  // namespace fliplay::host
