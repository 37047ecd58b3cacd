#pragma once

#include <cstdint>

namespace fliplay::machine {

class Machine;

// The 8253/8254 programmable interval timer's channel 0 and the BIOS time of day it drives
// (interrupt 08h, the tick count in the BIOS data area, interrupt 1Ah).
class Pit {
 public:
  explicit Pit(Machine& m);

 private:
  Machine& m_;
};

}  // namespace fliplay::machine
