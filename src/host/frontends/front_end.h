#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/picture.h"
#include "machine/host_link.h"

namespace fliplay::host {

class KeySink;

// What a front-end that draws on the terminal the player was started from tells the host, which
// writes there too: the console's echo (in the text attributes' colours) and DOS standard output.
class SharedTerminal {
 public:
  virtual ~SharedTerminal() = default;
  // Whether the picture is showing on the terminal, where DOS standard output would be lost.
  virtual bool ShowsPicture() const = 0;
};

// Where the emulated PC meets the user: a window, the terminal, the page, nothing (headless).
// Each shows only whole frames and gives back whatever it took on every way out, its destructor
// included. What only some front-ends have is asked for by a query (Terminal), so that the
// interface stays what every front-end does.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // The program has set a video mode; the screen is cleared.
  virtual void ModeSet(uint8_t mode) = 0;
  // A whole frame of mode 13h.
  virtual void Present(const Picture& picture) = 0;
  // Brings the user's input since the last call into the emulated keyboard; never waits.
  virtual void Poll(KeySink& keys, uint64_t nowInputClocks) = 0;
  // Text the program's console has written (a finished line, or what stands at the end).
  virtual void ConsoleText(std::string_view text) = 0;
  // The text screen as the cursor has just moved on it; its cells stay current after. For a
  // front-end that draws the whole screen rather than echoing the console's lines.
  virtual void TextScreen(const machine::TextView& /*text*/) {}
  // Gives back what the front-end took; safe to call more than once. It shows nothing after.
  virtual void Restore() = 0;
  // The terminal the player was started from, when this front-end draws on it; none otherwise.
  virtual const SharedTerminal* Terminal() const { return nullptr; }
  // The process has been stopped (job control, the terminal given back) and continued: take
  // the terminal again and redraw. Nothing for a front-end that gave nothing back.
  virtual void Continued() {}
  // The window's title, for the file now playing (--each); nothing for a front-end without one.
  virtual void SetTitle(const std::string& /*title*/) {}
  // Whether the user has asked to end everything, not only the program: closed the window, or
  // struck Ctrl-C on the terminal. The program saw the key as ever; --each plays no more files.
  virtual bool QuitAsked() const { return false; }

  // The host's keys (host/keys/host_chords.h): whether they are taken out of this front-end's
  // input before it reaches the emulated keyboard.
  virtual bool TakesHostKeys() const { return false; }
  // For the host's pause: sleeps until the user's input, a signal or `timeoutMs` comes, then
  // brings the input in as Poll does.
  virtual void WaitForInput(KeySink& keys, uint64_t nowInputClocks, int /*timeoutMs*/) { Poll(keys, nowInputClocks); }
  // The descriptor this front-end's input comes in on, which Poll reads whenever it is
  // readable, or -1: with one, the machine's real-time sleeps end on input rather than being cut
  // into the poll interval's slices.
  virtual int InputDescriptor() const { return -1; }
  // The host's state, shown beside the picture (the window's title, the terminal's last row):
  // empty, or such as " — ×2 — paused".
  virtual void ShowHostState(std::string_view /*state*/) {}
  // Shows the host's keys (host/keys/host_chords.h) until the user has read them; returns at
  // once where the front-end has no way to.
  virtual void ShowHelp(std::string_view /*text*/) {}
};

// Thrown out of a front-end when the run cannot go on; RunOnce gives back what the run took and
// ends it with kExitHostFailure and this line.
struct HostFailure {
  std::string message;
};

// Console text of a front-end without a text screen of its own: standard error.
void ConsoleToStandardError(std::string_view text);

}  // namespace fliplay::host
