#include "machine/pit.h"

#include "machine/machine.h"

namespace fliplay::machine {

Pit::Pit(Machine& m) : m_(m) {}

}  // namespace fliplay::machine
