#include "machine/xms.h"

#include "machine/machine.h"

namespace fliplay::machine {

Xms::Xms(Machine& m) : m_(m) {}

}  // namespace fliplay::machine
