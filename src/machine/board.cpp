#include "machine/board.h"

#include <stdexcept>
#include <string>

#include "machine/io_bus.h"

namespace fliplay::machine::board {

const char* PortOwner(uint16_t port) {
  for (const Port& p : kPorts) {
    if (p.port == port) return p.owner;
  }
  return nullptr;
}

const char* VectorOwner(uint8_t vector) {
  for (const Vector& v : kVectors) {
    if (v.vector == vector) return v.owner;
  }
  return nullptr;
}

void Check(const IoBus& io, const std::array<bool, 256>& taken) {
  for (unsigned port = 0; port <= 0xFFFF; ++port) {
    const char* owner = PortOwner(static_cast<uint16_t>(port));
    if (io.Mapped(static_cast<uint16_t>(port)) && !owner) {
      throw std::logic_error("I/O port " + HexText(port, 4) + " is mapped but not on the board");
    }
    if (!io.Mapped(static_cast<uint16_t>(port)) && owner) {
      throw std::logic_error("I/O port " + HexText(port, 4) + " of the " + owner + " is not mapped");
    }
  }
  for (unsigned vector = 0; vector < 256; ++vector) {
    const char* owner = VectorOwner(static_cast<uint8_t>(vector));
    if (taken[vector] && !owner) throw std::logic_error("vector " + HexText(vector, 2) + " is taken but not on the board");
    if (!taken[vector] && owner) throw std::logic_error("vector " + HexText(vector, 2) + " of the " + owner + " is not taken");
  }
}

}  // namespace fliplay::machine::board
