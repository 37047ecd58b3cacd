#pragma once

#include <cstdint>

namespace fliplay::machine {

class Machine;

// An XMS driver as a real-mode program sees it: found through interrupt 2Fh, called far.
class Xms {
 public:
  explicit Xms(Machine& m);

 private:
  Machine& m_;
};

}  // namespace fliplay::machine
