#include "machine/time_source.h"

#include <time.h>

#include <cerrno>

namespace fliplay::machine {
namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

class VirtualTime final : public TimeSource {
 public:
  uint64_t Now() override { return now_; }
  void Charge(uint64_t inputClocks) override { now_ += inputClocks; }
  void WaitUntil(uint64_t inputClocks) override {
    if (inputClocks > now_) now_ = inputClocks;
  }
  bool IsVirtual() const override { return true; }

 private:
  uint64_t now_ = 0;
};

// The host's monotonic clock, read once per operation of the program: Charge, which the machine
// calls at the start of each one, and the end of a wait take a fresh reading; everything the
// operation asks meanwhile (the devices' updates, the timer's count) sees that instant, as the
// program's port access happens at one instant on the PC. A busy poll of the fine clock makes
// one wait per unit of it, so readings and the sleep itself are the cost of every wake-up.
class RealTime final : public TimeSource {
 public:
  RealTime() {
    clock_gettime(CLOCK_MONOTONIC, &start_);
    Read();
  }
  uint64_t Now() override { return now_; }
  void Charge(uint64_t) override { Read(); }
  void WaitUntil(uint64_t inputClocks) override {
    // Round up so that the wake-up lands at or after the wanted input clock.
    const uint64_t ns = inputClocks / kPitInputHz * kNanosPerSecond +
                        (inputClocks % kPitInputHz * kNanosPerSecond + kPitInputHz - 1) / kPitInputHz;
    const uint64_t at = static_cast<uint64_t>(start_.tv_nsec) + ns;
    timespec wake{};
    wake.tv_sec = start_.tv_sec + static_cast<time_t>(at / kNanosPerSecond);
    wake.tv_nsec = static_cast<long>(at % kNanosPerSecond);
    // An absolute sleep: one system call, and a signal that interrupts it resumes the same wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    Read();
  }
  bool IsVirtual() const override { return false; }

 private:
  void Read() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const auto total = static_cast<uint64_t>((t.tv_sec - start_.tv_sec) * static_cast<int64_t>(kNanosPerSecond) +
                                             (t.tv_nsec - start_.tv_nsec));
    // Whole seconds and the rest apart, so the product cannot overflow in a long session.
    now_ = total / kNanosPerSecond * kPitInputHz + total % kNanosPerSecond * kPitInputHz / kNanosPerSecond;
  }

  timespec start_{};
  uint64_t now_ = 0;
};

}  // namespace

std::unique_ptr<TimeSource> MakeVirtualTime() { return std::make_unique<VirtualTime>(); }
std::unique_ptr<TimeSource> MakeRealTime() { return std::make_unique<RealTime>(); }

}  // namespace fliplay::machine
