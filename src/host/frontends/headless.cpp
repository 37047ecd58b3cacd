#include "host/frontends/headless.h"

#include <cstdio>

namespace fliplay::host {
namespace {

class Headless final : public FrontEnd {
 public:
  void ModeSet(uint8_t) override {}
  void Present(const Picture&) override {}
  void Poll(KeySink&, uint64_t) override {}
  void ConsoleText(std::string_view text) override { ConsoleToStandardError(text); }
  bool ConsoleInColour() const override { return false; }
  bool ShowsPictureOnTerminal() const override { return false; }
  void Restore() override {}
};

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadless() { return std::make_unique<Headless>(); }

void ConsoleToStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace fliplay::host
