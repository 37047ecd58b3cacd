#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace fliplay::machine {

// The machine's one I/O bus. Each device maps its ports when the machine is built; a read of an
// unmapped port floats high (FFh) and a write to one goes nowhere, as on the ISA bus.
class IoBus {
 public:
  using ReadFn = std::function<uint8_t()>;
  using WriteFn = std::function<void(uint8_t)>;
  using WriteBlockFn = std::function<void(const uint8_t*, std::size_t)>;

  void Map(uint16_t port, ReadFn read, WriteFn write, WriteBlockFn writeBlock = {}) {
    ports_[port] = {std::move(read), std::move(write), std::move(writeBlock)};
  }

  uint8_t Read(uint16_t port) const {
    auto it = ports_.find(port);
    return it != ports_.end() && it->second.read ? it->second.read() : 0xFF;
  }
  void Write(uint16_t port, uint8_t value) const {
    auto it = ports_.find(port);
    if (it != ports_.end() && it->second.write) it->second.write(value);
  }
  // rep outsb: a device may take the whole block at once.
  void WriteBlock(uint16_t port, const uint8_t* data, std::size_t count) const {
    auto it = ports_.find(port);
    if (it == ports_.end()) return;
    if (it->second.writeBlock) {
      it->second.writeBlock(data, count);
    } else if (it->second.write) {
      for (std::size_t i = 0; i < count; ++i) it->second.write(data[i]);
    }
  }

 private:
  struct Port {
    ReadFn read;
    WriteFn write;
    WriteBlockFn writeBlock;
  };
  std::unordered_map<uint16_t, Port> ports_;
};

}  // namespace fliplay::machine
