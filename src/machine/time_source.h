#pragma once

#include <cstdint>
#include <memory>

namespace fliplay::machine {

// Emulated time, counted in cycles of the PIT input clock.
inline constexpr uint64_t kPitInputHz = 1'193'182;

// Where emulated time comes from. The machine charges the cost of each operation the program
// performs; a virtual source turns those charges into time, a real one ignores them and follows
// the host's monotonic clock.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual uint64_t Now() = 0;
  virtual void Charge(uint64_t inputClocks) = 0;
  // Lets emulated time reach `inputClocks`: a virtual source jumps there, a real one sleeps.
  virtual void WaitUntil(uint64_t inputClocks) = 0;
  virtual bool IsVirtual() const = 0;
};

std::unique_ptr<TimeSource> MakeVirtualTime();
std::unique_ptr<TimeSource> MakeRealTime();

}  // namespace fliplay::machine
