/*
 * Connects the host's key events to the emulated keyboard, passing time, make code and direction
 * on unchanged.
 */
#include "host/keys/key_script.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace fliplay::host {
namespace {

class MachineKeySink final : public KeySink {
 public:
  explicit MachineKeySink(machine::Machine& m) : m_(m) {}
  void Queue(uint64_t when, uint16_t makeCode, bool pressed) override { m_.Kbd().QueueKey(when, makeCode, pressed); }

 private:
  // Held by reference: the machine must outlive the sink.
  machine::Machine& m_;
};

}  // namespace

std::unique_ptr<KeySink> MakeMachineKeySink(machine::Machine& m) { return std::make_unique<MachineKeySink>(m); }

}  // namespace fliplay::host
