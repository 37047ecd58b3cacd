#include <cstdio>

#include "host/key_script.h"

// Used only while the machine's keyboard has no key event queue: key events are dropped, and
// the first one says so on standard error rather than vanishing unseen.
namespace fliplay::host {
namespace {

class PendingKeySink final : public KeySink {
 public:
  void Queue(uint64_t, uint16_t, bool) override {
    if (!warned_) std::fputs("fliplay: this build's keyboard takes no key events; keys are dropped\n", stderr);
    warned_ = true;
  }

 private:
  bool warned_ = false;
};

}  // namespace

std::unique_ptr<KeySink> MakeMachineKeySink(machine::Machine&) { return std::make_unique<PendingKeySink>(); }

}  // namespace fliplay::host
