#include "machine/time_source.h"

#include <time.h>

#include <algorithm>
#include <numeric>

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
//
// Emulated time is a line through one point: `baseInputClocks_` at host moment `baseNs_`, then
// `rate_` input clocks' worth of time for each of the host's. A pause or a new rate starts a new
// line where the old one stands, so time never steps and a pause leaves no trace in it.
class RealTime final : public TimeSource {
 public:
  explicit RealTime(std::unique_ptr<HostClock> clock) : TimeSource(false), clock_(std::move(clock)) {
    baseNs_ = clock_->Nanoseconds();
  }
  void WaitUntil(uint64_t inputClocks) override {
    // A paused clock reaches nothing; the host that paused it runs no program meanwhile.
    if (inputClocks <= now_ || paused_) return;
    clock_->SleepUntil(baseNs_ + HostNanoseconds(inputClocks - baseInputClocks_));
    ReadHostClock();
  }

  void Pause() override {
    if (paused_) return;
    ReadHostClock();
    paused_ = true;
  }
  void Resume() override {
    if (!paused_) return;
    paused_ = false;
    Rebase(clock_->Nanoseconds());
  }
  bool Paused() const override { return paused_; }
  bool SetRate(ClockRate rate) override {
    if (!rate.InRange()) return false;
    if (!paused_) ReadHostClock();
    Rebase(clock_->Nanoseconds());
    rate_ = rate;
    return true;
  }
  ClockRate Rate() const override { return rate_; }

 private:
  void ReadHostClock() override {
    if (paused_) return;
    const uint64_t ns = clock_->Nanoseconds();
    now_ = std::max(now_, baseInputClocks_ + InputClocks(ns > baseNs_ ? ns - baseNs_ : 0));
  }
  // A new line from host moment `ns` on, starting where time stands.
  void Rebase(uint64_t ns) {
    baseNs_ = ns;
    baseInputClocks_ = now_;
  }
  // Rounded down, so emulated time never runs ahead of the host's; at the own rate exactly the
  // host's. Whole parts and the rest apart, so no product overflows in however long a session.
  uint64_t InputClocks(uint64_t ns) const {
    const uint64_t own = ns / kNanosPerSecond * kPitInputHz + ns % kNanosPerSecond * kPitInputHz / kNanosPerSecond;
    return own / rate_.den * rate_.num + own % rate_.den * rate_.num / rate_.den;
  }
  // Rounded up, so that a wake-up lands at or after the wanted input clock.
  uint64_t HostNanoseconds(uint64_t inputClocks) const {
    const uint64_t own =
        inputClocks / rate_.num * rate_.den + (inputClocks % rate_.num * rate_.den + rate_.num - 1) / rate_.num;
    return own / kPitInputHz * kNanosPerSecond + (own % kPitInputHz * kNanosPerSecond + kPitInputHz - 1) / kPitInputHz;
  }

  std::unique_ptr<HostClock> clock_;
  uint64_t baseNs_ = 0;
  uint64_t baseInputClocks_ = 0;
  ClockRate rate_;
  bool paused_ = false;
};

}  // namespace

ClockRate ClockRate::Of(uint64_t num, uint64_t den) {
  const uint64_t g = num == 0 || den == 0 ? 1 : std::gcd(num, den);
  if (num / g > UINT32_MAX || den / g > UINT32_MAX) return {0, 1};
  return {static_cast<uint32_t>(num / g), static_cast<uint32_t>(den / g)};
}

bool ClockRate::InRange() const {
  return num != 0 && den != 0 && num <= kMaxTerm && den <= kMaxTerm && uint64_t{num} * kMaxTimes >= den &&
         uint64_t{den} * kMaxTimes >= num;
}

ClockRate ClockRate::Halved() const {
  if (uint64_t{num} * kMaxTimes <= uint64_t{den} * 2) return {1, kMaxTimes};
  return Of(num, uint64_t{den} * 2);
}

ClockRate ClockRate::Doubled() const {
  if (uint64_t{num} * 2 >= uint64_t{den} * kMaxTimes) return {kMaxTimes, 1};
  return Of(uint64_t{num} * 2, den);
}

std::unique_ptr<HostClock> MakeMonotonicClock() { return std::make_unique<MonotonicClock>(); }
std::unique_ptr<TimeSource> MakeVirtualTime() { return std::make_unique<VirtualTime>(); }
std::unique_ptr<TimeSource> MakeRealTime(std::unique_ptr<HostClock> clock) {
  return std::make_unique<RealTime>(std::move(clock));
}

}  // namespace fliplay::machine
