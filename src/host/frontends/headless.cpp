/*
 * Accepts the front-end calls and does nothing with them, except that console text is passed on at
 * once and a mode set may throw.
 */
#include "host/frontends/headless.h"

#include <cstdio>
#include <string>
#include <utility>

namespace fliplay::host {
namespace {

class Headless final : public FrontEnd {
 public:
  explicit Headless(std::string noPicture) : noPicture_(std::move(noPicture)) {}
  void ModeSet(uint8_t mode) override {
    // With an empty message mode 13h is accepted too, and Present then drops its frames.
    if (mode == 0x13 && !noPicture_.empty()) throw HostFailure{noPicture_};
  }
  void Present(const Picture&) override {}
  void Poll(KeySink&, uint64_t) override {}
  void ConsoleText(std::string_view text) override { ConsoleToStandardError(text); }
  void Restore() override {}

 private:
  std::string noPicture_;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadless(std::string noPicture) { return std::make_unique<Headless>(std::move(noPicture)); }

void ConsoleToStandardError(std::string_view text) {
  // Written by length, as a string_view need not end in a null byte.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace fliplay::host
