#include "machine/time_source.h"

#include <time.h>

namespace fliplay::machine {
namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

class VirtualTime final : public TimeSource {
 public:
  VirtualTime() : TimeSource(true) {}
  void WaitUntil(uint64_t inputClocks) override {
    if (inputClocks > now_) now_ = inputClocks;
  }
};

class MonotonicClock final : public HostClock {
 public:
  uint64_t Nanoseconds() override {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(t.tv_nsec);
  }
  void SleepUntil(uint64_t nanoseconds) override {
    timespec wake{};
    wake.tv_sec = static_cast<time_t>(nanoseconds / kNanosPerSecond);
    wake.tv_nsec = static_cast<long>(nanoseconds % kNanosPerSecond);
    // An absolute sleep: one system call. A signal ends it (EINTR), so that the machine can let
    // the host look at what the signal meant before it sleeps on.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
  }
};

// The host's monotonic clock, read once per operation of the program: Charge, which the machine
// calls at the start of each one, and the end of a wait take a fresh reading; everything the
// operation asks meanwhile (the devices' updates, the timer's count) sees that instant.
class RealTime final : public TimeSource {
 public:
  explicit RealTime(std::unique_ptr<HostClock> clock) : TimeSource(false), clock_(std::move(clock)) {
    start_ = clock_->Nanoseconds();
  }
  void WaitUntil(uint64_t inputClocks) override {
    if (inputClocks <= now_) return;
    // Round up so that the wake-up lands at or after the wanted input clock; whole seconds and
    // the rest apart, so that the product cannot overflow in a long session.
    const uint64_t ns = inputClocks / kPitInputHz * kNanosPerSecond +
                        (inputClocks % kPitInputHz * kNanosPerSecond + kPitInputHz - 1) / kPitInputHz;
    clock_->SleepUntil(start_ + ns);
    ReadHostClock();
  }

 private:
  void ReadHostClock() override {
    const uint64_t total = clock_->Nanoseconds() - start_;
    now_ = total / kNanosPerSecond * kPitInputHz + total % kNanosPerSecond * kPitInputHz / kNanosPerSecond;
  }

  std::unique_ptr<HostClock> clock_;
  uint64_t start_ = 0;
};

}  // namespace

std::unique_ptr<HostClock> MakeMonotonicClock() { return std::make_unique<MonotonicClock>(); }
std::unique_ptr<TimeSource> MakeVirtualTime() { return std::make_unique<VirtualTime>(); }
std::unique_ptr<TimeSource> MakeRealTime(std::unique_ptr<HostClock> clock) {
  return std::make_unique<RealTime>(std::move(clock));
}

}  // namespace fliplay::machine
