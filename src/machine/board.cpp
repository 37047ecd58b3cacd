/*
 * Looks up the owner of a port or vector in the board's tables, and holds those tables against
 * what a machine has mapped and taken, throwing at the first mismatch, ports before vectors.
 */
#include "machine/board.h"

#include <iterator>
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
  for (const Port& p : kPorts) {
    if (!io.Mapped(p.port)) throw std::logic_error("I/O port " + HexText(p.port, 4) + " of the " + p.owner + " is not mapped");
  }
  // Every machine is checked as it is built: the whole port space is searched only for the
  // port too many.
  if (io.MappedPorts() != std::size(kPorts)) {
    // The listed ports are all mapped by now, so a differing count means an extra one. The counter
    // is wider than 16 bits because a uint16_t would wrap at FFFFh and never end the loop.
    for (unsigned port = 0; port <= 0xFFFF; ++port) {
      if (io.Mapped(static_cast<uint16_t>(port)) && !PortOwner(static_cast<uint16_t>(port))) {
        throw std::logic_error("I/O port " + HexText(port, 4) + " is mapped but not on the board");
      }
    }
  }
  for (unsigned vector = 0; vector < 256; ++vector) {
    const char* owner = VectorOwner(static_cast<uint8_t>(vector));
    // Taking 1Bh throws here, since kVectors has no entry for it.
    if (taken[vector] && !owner) throw std::logic_error("vector " + HexText(vector, 2) + " is taken but not on the board");
    if (!taken[vector] && owner) throw std::logic_error("vector " + HexText(vector, 2) + " of the " + owner + " is not taken");
  }
}

}  // namespace fliplay::machine::board
