#include "machine/time_source.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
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
#ifndef __EMSCRIPTEN__  // the browser's time source waits its own way, and its libc has no ppoll
  void SleepUntilInput(uint64_t nanoseconds, int descriptor) override {
    const uint64_t now = Nanoseconds();
    if (nanoseconds <= now) return;
    const uint64_t left = nanoseconds - now;
    const timespec timeout{static_cast<time_t>(left / kNanosPerSecond), static_cast<long>(left % kNanosPerSecond)};
    pollfd input{descriptor, POLLIN, 0};
    ppoll(&input, 1, &timeout, nullptr);  // a signal ends it too (EINTR)
  }
#endif
};

// The host's monotonic clock, read once per operation of the program: Charge, which the machine
// calls at the start of each one, and the end of a wait take a fresh reading; everything the
// operation asks meanwhile (the devices' updates, the timer's count) sees that instant.
//
// Emulated time follows the host's running time: its clock less the time the clock has stood
// (suspended). It runs along a line through one point, `baseInputClocks_` at running time
// `baseNs_`, at `rate_` input clocks' worth of time for each of the host's; a new rate starts a
// new line where the old one stands, so time never steps.
class RealTime final : public TimeSource {
 public:
  explicit RealTime(std::unique_ptr<HostClock> clock) : TimeSource(false), clock_(std::move(clock)) {
    baseNs_ = clock_->Nanoseconds();
  }
  void WaitUntil(uint64_t inputClocks) override { Wait(inputClocks, -1); }
  void WaitUntilInput(uint64_t inputClocks, int descriptor) override { Wait(inputClocks, descriptor); }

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
  bool Suspended() const override { return depth_.load() != 0; }

  bool SetRate(ClockRate rate) override {
    if (!rate.InRange()) return false;
    ReadHostClock();
    baseNs_ = RunningNs();
    baseInputClocks_ = now_;
    rate_ = rate;
    return true;
  }
  ClockRate Rate() const override { return rate_; }

 private:
  void Wait(uint64_t inputClocks, int descriptor) {
    // A clock that stands reaches nothing; the host that stood it runs no program meanwhile.
    if (inputClocks <= now_ || Suspended()) return;
    const uint64_t wake = baseNs_ + excluded_.load() + HostNanoseconds(inputClocks - baseInputClocks_);
    if (descriptor >= 0) clock_->SleepUntilInput(wake, descriptor);
    else clock_->SleepUntil(wake);
    ReadHostClock();
  }
  // The host's clock less the time the clock has stood. A signal handler may suspend or resume
  // between the readings: read again until none did.
  uint64_t RunningNs() const {
    for (;;) {
      const uint64_t before = changes_.load();
      const uint64_t host = depth_.load() != 0 ? suspendedAt_.load() : clock_->Nanoseconds();
      const uint64_t running = host - excluded_.load();
      if (before % 2 == 0 && changes_.load() == before) return running;
    }
  }
  void ReadHostClock() override {
    const uint64_t ns = RunningNs();
    now_ = std::max(now_, baseInputClocks_ + InputClocks(ns > baseNs_ ? ns - baseNs_ : 0));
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
  // The host time the clock has stood, and since when it stands (depth_ > 0).
  std::atomic<uint64_t> excluded_{0};
  std::atomic<uint64_t> suspendedAt_{0};
  std::atomic<int> depth_{0};
  std::atomic<uint64_t> changes_{0};  // odd while a change is being made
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
