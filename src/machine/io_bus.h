#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace fliplay::machine {

// A port or vector number as the machine's faults name it: upper-case hexadecimal with `digits`
// digits and an h ("03C9h").
inline std::string HexText(unsigned value, int digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits) + 1, 'h');
  for (int i = 0; i < digits; ++i) out[static_cast<std::size_t>(digits - 1 - i)] = kDigits[(value >> (4 * i)) & 0xF];
  return out;
}

// The machine's one I/O bus. Each device maps its ports when the machine is built (their numbers
// are on the board, machine/board.h); a read of an unmapped port floats high (FFh) and a write to
// one goes nowhere, as on the ISA bus. Two devices on one port would be a wiring fault of ours:
// a second map of a port throws, so the machine is never built with one.
//
// The program reaches a port for every clock reading and keyboard sample, so an access is one
// look into a flat table of the 65536 port numbers and one call through a plain function pointer.
class IoBus {
 public:
  using ReadFn = std::function<uint8_t()>;
  using WriteFn = std::function<void(uint8_t)>;
  using WriteBlockFn = std::function<void(const uint8_t*, std::size_t)>;

  IoBus() : ports_(1) { slot_.fill(0); }

  // A device's own member functions at a port: `Read` returns the byte read, `Write` takes the
  // byte written, `WriteBlock` a whole rep outsb; nullptr for a direction the port does not have.
  template <auto Read, auto Write, auto WriteBlock = nullptr, typename Device>
  void Map(uint16_t port, Device& device) {
    Port p{&device, nullptr, nullptr, nullptr};
    if constexpr (Given<Read>) p.read = [](void* d) -> uint8_t { return (static_cast<Device*>(d)->*Read)(); };
    if constexpr (Given<Write>) p.write = [](void* d, uint8_t v) { (static_cast<Device*>(d)->*Write)(v); };
    if constexpr (Given<WriteBlock>) {
      p.writeBlock = [](void* d, const uint8_t* data, std::size_t count) { (static_cast<Device*>(d)->*WriteBlock)(data, count); };
    }
    Install(port, p);
  }

  // A test's probe: any callables at a port, in place of what the port had; empty ones for the
  // directions it does not have.
  void Probe(uint16_t port, ReadFn read, WriteFn write, WriteBlockFn writeBlock = {}) {
    auto& f = functions_.emplace_back(std::make_unique<Functions>(Functions{std::move(read), std::move(write), std::move(writeBlock)}));
    Port p{f.get(), nullptr, nullptr, nullptr};
    if (f->read) p.read = [](void* d) { return static_cast<Functions*>(d)->read(); };
    if (f->write) p.write = [](void* d, uint8_t v) { static_cast<Functions*>(d)->write(v); };
    if (f->writeBlock) {
      p.writeBlock = [](void* d, const uint8_t* data, std::size_t count) { static_cast<Functions*>(d)->writeBlock(data, count); };
    }
    Replace(port, p);
  }

  bool Mapped(uint16_t port) const { return slot_[port] != 0; }
  std::size_t MappedPorts() const { return ports_.size() - 1; }

  uint8_t Read(uint16_t port) const {
    const Port& p = ports_[slot_[port]];
    return p.read ? p.read(p.device) : 0xFF;
  }
  void Write(uint16_t port, uint8_t value) const {
    const Port& p = ports_[slot_[port]];
    if (p.write) p.write(p.device, value);
  }
  // rep outsb: a device may take the whole block at once.
  void WriteBlock(uint16_t port, const uint8_t* data, std::size_t count) const {
    const Port& p = ports_[slot_[port]];
    if (p.writeBlock) {
      p.writeBlock(p.device, data, count);
    } else if (p.write) {
      for (std::size_t i = 0; i < count; ++i) p.write(p.device, data[i]);
    }
  }

 private:
  // nullptr for a direction a port does not have. Told by type: a member function pointer is
  // not always a constant GCC can compare with nullptr.
  template <auto F>
  static constexpr bool Given = !std::is_same_v<decltype(F), std::nullptr_t>;

  struct Port {
    void* device;
    uint8_t (*read)(void*);
    void (*write)(void*, uint8_t);
    void (*writeBlock)(void*, const uint8_t*, std::size_t);
  };
  struct Functions {
    ReadFn read;
    WriteFn write;
    WriteBlockFn writeBlock;
  };

  // The few ports of the machine's devices keep the table of handlers small.
  void Install(uint16_t port, const Port& p) {
    if (slot_[port] != 0) throw std::logic_error("I/O port " + HexText(port, 4) + " mapped twice");
    Replace(port, p);
  }
  void Replace(uint16_t port, const Port& p) {
    if (slot_[port] == 0) {
      if (ports_.size() > 255) throw std::length_error("more ports than the I/O bus has places for");
      slot_[port] = static_cast<uint8_t>(ports_.size());
      ports_.push_back(p);
    } else {
      ports_[slot_[port]] = p;
    }
  }

  std::array<uint8_t, 65536> slot_;  // 0: unmapped
  std::vector<Port> ports_;          // [0] is the unmapped port: no handlers
  std::vector<std::unique_ptr<Functions>> functions_;
};

}  // namespace fliplay::machine
