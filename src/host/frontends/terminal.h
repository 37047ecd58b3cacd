#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/frontends/front_end.h"
#include "host/frontends/terminal_render.h"

namespace fliplay::host {

// The terminal front-end: the controlling terminal in raw mode, text lines in the normal
// screen, the mode 13h picture in the alternate screen, keys read without waiting.
class TerminalFrontEnd final : public FrontEnd {
 public:
  // Opens the controlling terminal; nothing when there is none.
  static std::unique_ptr<TerminalFrontEnd> Open(std::string& error);
  ~TerminalFrontEnd() override;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  void ModeSet(uint8_t mode) override;
  void Present(const Picture& picture) override;
  // Reads the keys typed since the last call and redraws after a resize; never waits.
  void Poll(KeySink& keys, uint64_t nowInputClocks) override;
  // Console lines go to the terminal's normal screen.
  void ConsoleText(std::string_view text) override { Write(text); }
  bool ConsoleInColour() const override { return true; }
  bool ShowsPictureOnTerminal() const override { return inPicture_; }
  // Gives the terminal back as it was found; safe to call more than once.
  void Restore() override;
  void Continued() override;
  bool QuitAsked() const override { return ctrlC_; }

 private:
  explicit TerminalFrontEnd(int fd, const termios& saved);
  void Write(std::string_view text);
  // The terminal has hung up: nothing more is written to it and the run stops as after SIGHUP.
  void Gone();
  void TakeTerminal();
  void EnterPicture();
  void LeavePicture();
  void Redraw();
  void Size(int& columns, int& rows) const;

  int fd_;
  termios saved_;
  bool restored_ = false;
  bool gone_ = false;
  bool inPicture_ = false;
  bool havePicture_ = false;
  bool ctrlC_ = false;  // Ctrl-C has been struck
  TerminalColours colours_;
  PictureRenderer renderer_;
  // The last whole frame, for redrawing after a resize between frames.
  std::array<uint8_t, kPicturePixels> pixels_{};
  machine::Palette dac_{};
};

}  // namespace fliplay::host
