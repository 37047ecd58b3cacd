#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/picture.h"

namespace fliplay::host {

// A picture as handed to the writer: its own copy, since the machine's changes under it.
struct PictureCopy {
  std::array<uint8_t, kPicturePixels> pixels{};
  machine::Palette dac{};
  Picture View() const { return {pixels, dac}; }
};

// Writes to the terminal from a worker thread, so that the player never waits for the terminal.
// Text is written in the order given, all of it; of the pictures given since the worker last
// drew one, only the latest is drawn (the terminal is shown the newest picture, never a queue).
class TerminalWriter {
 public:
  // Appends what brings the terminal to `picture` to `out`; `whole` after a resize or a clear.
  // Runs on the worker.
  using Draw = std::function<void(const Picture& picture, bool whole, std::string& out)>;
  // `fd` is put in non-blocking mode; the worker writes through a blocking description of its
  // own where it can open one, and interrupts its write with SIGURG to stop. `gone` runs (on the
  // worker) when a write finds the terminal hung up; nothing more is written after.
  // `mayChangeMode`, when given, is asked before each change of the terminal's settings (Mode):
  // false skips it.
  TerminalWriter(int fd, Draw draw, std::function<void()> gone, std::function<bool()> mayChangeMode = {});
  ~TerminalWriter();
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;

  void Text(std::string text);
  // The terminal's settings from here on, in order with what is written (tcsetattr, at once).
  // With output processing off (no OPOST) and ONLCR set, the writer itself ends text lines
  // with "\r\n" for as long as they hold; pictures are written as drawn.
  void Mode(const termios& mode);
  void Show(const Picture& picture, bool whole);
  // Draws the last picture given again, whole (after a resize).
  void Redraw();
  // Waits until everything given has been written, at most `milliseconds`; false when the
  // terminal has not taken it all by then.
  bool Drain(int milliseconds);
  // Ends the worker: what it has not written by now is dropped. A write it is in gives up at once.
  void Stop();

  // For tests and the benchmark: pictures drawn, and those replaced before they were drawn.
  uint64_t PicturesDrawn() const { return drawn_; }
  uint64_t PicturesReplaced() const { return replaced_; }
  uint64_t BytesWritten() const { return bytes_; }
  // Whether the worker writes through a blocking description of its own.
  bool WritesBlocking() const { return writeFd_ >= 0; }

 private:
  struct Item {
    std::string text;                      // when no picture
    std::unique_ptr<PictureCopy> picture;  // a picture to draw
    bool whole = false;
    std::optional<termios> mode;           // settings to make, instead of text
  };
  void Run();
  // Writes all of `bytes` unless the writer is stopped or the terminal has gone.
  void WriteAll(std::string_view bytes);

  int fd_;
  int writeFd_ = -1;  // the worker's own, blocking; -1: it writes to `fd_`
  Draw draw_;
  std::function<void()> gone_;
  std::function<bool()> mayChangeMode_;
  // The worker's: whether it turns "\n" into "\r\n" in text, as the kernel does not now.
  bool ownNewlines_ = false;
  std::string translated_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool finished_ = false;  // the worker has returned
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  // The last picture given, for a redraw.
  std::unique_ptr<PictureCopy> last_;
  std::atomic<uint64_t> drawn_{0}, replaced_{0}, bytes_{0};
  std::thread worker_;
};

}  // namespace fliplay::host
