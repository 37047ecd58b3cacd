#pragma once

namespace fliplay::machine {

// A program as DOS loads it: a fresh image (its module-level state as the executable file holds
// it) and an entry point.
class Program {
 public:
  virtual ~Program() = default;
  virtual void LoadImage() = 0;
  virtual void Main() = 0;
};

}  // namespace fliplay::machine
