#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace fliplay::machine {

// Failures a test plans for a device's operations: the `occurrence`th call (from 1, counted
// over the machine's life) of an operation ends in a given fault instead of being done. The
// plan also counts the calls, which tests read back.
template <typename Operation, typename Fault>
class FaultPlan {
 public:
  // When more than one fault is planned for the same call, the first one planned is taken.
  void Fail(Operation operation, uint64_t occurrence, Fault fault) {
    planned_.push_back({operation, occurrence, fault});
  }

  // Counts a call; the fault planned for it, if any.
  std::optional<Fault> Call(Operation operation) {
    const uint64_t occurrence = ++calls_[operation];
    for (const Planned& p : planned_) {
      if (p.operation == operation && p.occurrence == occurrence) return p.fault;
    }
    return std::nullopt;
  }

  uint64_t Calls(Operation operation) const {
    const auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
  }

 private:
  struct Planned {
    Operation operation;
    uint64_t occurrence;
    Fault fault;
  };
  std::map<Operation, uint64_t> calls_;
  std::vector<Planned> planned_;
};

}  // namespace fliplay::machine
