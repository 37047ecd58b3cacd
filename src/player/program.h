#pragma once

#include "machine/program.h"

namespace fliplay::player {

// The player as a program the machine loads and runs.
class FliPlayer final : public machine::Program {
 public:
  void LoadImage() override;
  void Main() override;
};

}  // namespace fliplay::player
