#include "machine/time_source.h"

#include <chrono>
#include <thread>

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

class RealTime final : public TimeSource {
 public:
  RealTime() : start_(std::chrono::steady_clock::now()) {}
  uint64_t Now() override {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    const auto total = static_cast<uint64_t>(ns.count());
    // Whole seconds and the rest apart, so the product cannot overflow in a long session.
    return total / kNanosPerSecond * kPitInputHz + total % kNanosPerSecond * kPitInputHz / kNanosPerSecond;
  }
  void Charge(uint64_t) override {}
  void WaitUntil(uint64_t inputClocks) override {
    // Round up so that the wake-up lands at or after the wanted input clock.
    const uint64_t ns = inputClocks / kPitInputHz * kNanosPerSecond +
                        (inputClocks % kPitInputHz * kNanosPerSecond + kPitInputHz - 1) / kPitInputHz;
    std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(static_cast<int64_t>(ns)));
  }
  bool IsVirtual() const override { return false; }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::unique_ptr<TimeSource> MakeVirtualTime() { return std::make_unique<VirtualTime>(); }
std::unique_ptr<TimeSource> MakeRealTime() { return std::make_unique<RealTime>(); }

}  // namespace fliplay::machine
