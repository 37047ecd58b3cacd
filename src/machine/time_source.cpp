#include "machine/time_source.h"

#include <time.h>

#include <atomic>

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
    // While suspended the wake-up is only a chance to look again: the clock stands.
    clock_->SleepUntil(start_ + Excluded() + ns);
    ReadHostClock();
  }

  void Suspend() override {
    ++changes_;
    if (depth_.fetch_add(1) == 0) suspendedAt_ = clock_->Nanoseconds();
    ++changes_;
  }

  void Resume() override {
    ++changes_;
    if (depth_.load() > 0 && depth_.fetch_sub(1) == 1) {
      excluded_ = excluded_.load() + (clock_->Nanoseconds() - suspendedAt_.load());
    }
    ++changes_;
  }

 private:
  void ReadHostClock() override {
    uint64_t total = 0;
    // A handler may suspend or resume between the readings: read again until none did.
    for (;;) {
      const uint64_t before = changes_.load();
      const uint64_t host = depth_.load() != 0 ? suspendedAt_.load() : clock_->Nanoseconds();
      total = host - start_ - excluded_.load();
      if (before % 2 == 0 && changes_.load() == before) break;
    }
    const uint64_t read = total / kNanosPerSecond * kPitInputHz + total % kNanosPerSecond * kPitInputHz / kNanosPerSecond;
    if (read > now_) now_ = read;
  }

  uint64_t Excluded() const { return excluded_.load(); }

  std::unique_ptr<HostClock> clock_;
  uint64_t start_ = 0;
  // The host time the clock has stood still, and since when it stands (depth_ > 0).
  std::atomic<uint64_t> excluded_{0};
  std::atomic<uint64_t> suspendedAt_{0};
  std::atomic<int> depth_{0};
  std::atomic<uint64_t> changes_{0};  // odd while a change is being made
};

}  // namespace

std::unique_ptr<HostClock> MakeMonotonicClock() { return std::make_unique<MonotonicClock>(); }
std::unique_ptr<TimeSource> MakeVirtualTime() { return std::make_unique<VirtualTime>(); }
std::unique_ptr<TimeSource> MakeRealTime(std::unique_ptr<HostClock> clock) {
  return std::make_unique<RealTime>(std::move(clock));
}

}  // namespace fliplay::machine
