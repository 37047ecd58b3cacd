#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#include "machine/board.h"
#include "machine/io_bus.h"
#include "machine/machine.h"
#include "machine/pit.h"

namespace fliplay {
namespace {

using machine::IoBus;
namespace board = machine::board;

constexpr machine::FarPtr kBiosIret{0xFF53, 0xF000};

std::string FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

// A device of nothing but ports, for a bus of a test's own.
struct Latch {
  uint8_t value = 0;
  uint8_t Read() { return value; }
  void Write(uint8_t v) { value = v; }
};

// A bus with the board's ports mapped, and the vectors the board lists taken.
struct BoardAsListed {
  IoBus io;
  std::array<bool, 256> taken{};
  Latch latch;
  BoardAsListed() {
    for (const board::Port& p : board::kPorts) io.Map<&Latch::Read, &Latch::Write>(p.port, latch);
    for (const board::Vector& v : board::kVectors) taken[v.vector] = true;
  }
};

// What the devices took at power-on is the board: its ports and nothing else on the bus, its
// vectors and every other one left at the BIOS's IRET, and each request line raising its vector.
TEST(Board, AFreshMachineIsTheBoard) {
  machine::Machine m;
  int ports = 0;
  for (unsigned port = 0; port <= 0xFFFF; ++port) {
    const bool listed = board::PortOwner(static_cast<uint16_t>(port)) != nullptr;
    EXPECT_EQ(m.Io().Mapped(static_cast<uint16_t>(port)), listed) << "port " << port;
    ports += listed;
  }
  EXPECT_EQ(ports, 7);
  for (unsigned n = 0; n < 256; ++n) {
    const bool listed = board::VectorOwner(static_cast<uint8_t>(n)) != nullptr;
    EXPECT_EQ(m.Vector(static_cast<uint8_t>(n)) != kBiosIret, listed) << "vector " << n;
  }
  EXPECT_EQ(board::VectorOf(machine::Irq::Timer), 0x08);
  EXPECT_EQ(board::VectorOf(machine::Irq::Keyboard), 0x09);
  for (const board::IrqLine& l : board::kIrqLines) {
    const char* owner = board::VectorOwner(board::VectorOf(l.line));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(std::string(owner), l.device) << "the device on a request line serves its vector";
  }
}

// A second device on ports already mapped is refused at its first port, by name.
TEST(Board, ADoubleMappingFailsLoudly) {
  IoBus io;
  Latch first, second;
  io.Map<&Latch::Read, &Latch::Write>(0x3C9, first);
  EXPECT_EQ(FailureOf([&] { io.Map<&Latch::Read, &Latch::Write>(0x3C9, second); }), "I/O port 03C9h mapped twice");
  first.value = 0x2A;
  EXPECT_EQ(io.Read(0x3C9), 0x2A) << "the first mapping stays";

  machine::Machine m;
  EXPECT_EQ(FailureOf([&] { machine::Pit another(m); }), "I/O port 0040h mapped twice");
}

// A test's probe takes a port's place on purpose.
TEST(Board, AProbeReplacesAPort) {
  IoBus io;
  Latch latch;
  io.Map<&Latch::Read, &Latch::Write>(0x60, latch);
  io.Probe(0x60, [] { return uint8_t{0x1C}; }, {});
  EXPECT_EQ(io.Read(0x60), 0x1C);
  EXPECT_EQ(io.Read(0x61), 0xFF) << "an unmapped port floats";
}

// Power-on refuses a machine whose devices took other than the board: one port or vector too
// many or too few.
TEST(Board, PowerOnChecksWhatTheDevicesTook) {
  {
    BoardAsListed b;
    EXPECT_EQ(FailureOf([&] { board::Check(b.io, b.taken); }), "");
  }
  {
    BoardAsListed b;
    b.io.Map<&Latch::Read, &Latch::Write>(0x61, b.latch);
    EXPECT_EQ(FailureOf([&] { board::Check(b.io, b.taken); }), "I/O port 0061h is mapped but not on the board");
  }
  {
    IoBus io;
    Latch latch;
    for (const board::Port& p : board::kPorts) {
      if (p.port != board::kKeyboardStatusPort) io.Map<&Latch::Read, &Latch::Write>(p.port, latch);
    }
    BoardAsListed b;
    EXPECT_EQ(FailureOf([&] { board::Check(io, b.taken); }), "I/O port 0064h of the keyboard is not mapped");
  }
  {
    BoardAsListed b;
    b.taken[0x1C] = true;
    EXPECT_EQ(FailureOf([&] { board::Check(b.io, b.taken); }), "vector 1Ch is taken but not on the board");
  }
  {
    BoardAsListed b;
    b.taken[board::kMultiplexVector] = false;
    EXPECT_EQ(FailureOf([&] { board::Check(b.io, b.taken); }), "vector 2Fh of the XMS driver is not taken");
  }
}

}  // namespace
}  // namespace fliplay
