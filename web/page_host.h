#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/keys/key_names.h"
#include "host/keys/key_script.h"
#include "machine/host_link.h"
#include "machine/machine.h"

namespace fliplay::web {

// Thrown out of Poll when the page asks the run to stop (another file was chosen). It is not a
// std::exception, so the program runner lets it through to the page's entry point.
struct PageStop {};

// Connects the machine to the page for one run: the canvas and its state attributes, the text
// screen and #console, DOS standard output, the page's keys and a keys= script.
class PageHost final : public machine::HostLink {
 public:
  PageHost(machine::Machine& m, std::vector<host::ScriptedKey> script, const bool& stopRequested);

  // The program is about to start; it has ended with this exit status.
  void Start();
  void Finish(int exitStatus);

  void StandardOutput(uint8_t ch) override;
  void VideoModeSet(uint8_t mode) override;
  void TextCursorSet(int row, int column) override;
  void TextScrolled(int lines) override;
  void FramePresented(uint32_t chunkBytes) override;
  void Poll() override;

 private:
  void ShowTextScreen();

  machine::Machine& m_;
  std::unique_ptr<host::KeySink> keys_;
  host::KeyScript script_;
  const bool& stopRequested_;
  uint32_t frames_ = 0;
};

}  // namespace fliplay::web
