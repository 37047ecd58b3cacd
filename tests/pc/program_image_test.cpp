#include <gtest/gtest.h>

#include <cstdint>

#include "machine/cpu.h"
#include "machine/memory_map.h"
#include "machine/program_runner.h"
#include "pc/program_image.h"
#include "pc/runtime.h"
#include "pc/short_string.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::FarPtr;

// A module's state that nothing else names: no reset list, no harness knows of it.
struct ProbeState {
  uint16_t Count = 0;
  bool Fresh = true;
  pc::ShortString<4> Name;
};
pc::ImageVariable<ProbeState> Probe;

TEST(ProgramImage, LoadingTheProgramResetsAVariableNothingNames) {
  machine::Machine m;
  testing::FunctionProgram dirty([] {
    Probe.Count = 7;
    Probe.Fresh = false;
    Probe.Name.Assign("ABCD");
  });
  ASSERT_EQ(machine::RunProgram(m, dirty, "").exitStatus, 0);
  ASSERT_EQ(Probe.Count, 7) << "the run's values outlive it until the next load";

  ProbeState seen;
  testing::FunctionProgram look([&] { seen = Probe; });
  ASSERT_EQ(machine::RunProgram(m, look, "").exitStatus, 0);
  EXPECT_EQ(seen.Count, 0);
  EXPECT_TRUE(seen.Fresh) << "a field's stated initial value is its loaded value";
  EXPECT_TRUE(seen.Name.Empty());
}

struct CodeCase {
  const char* name;
  FarPtr at;
  bool installs;
};

// The program's code stands in its own segment only: a handler there is reached through the
// vector the program sets; one aimed at the data segment or the BIOS's ROM is a fault of ours.
TEST(ProgramCode, StandsInTheProgramsCodeSegmentOnly) {
  const CodeCase cases[] = {
      {"first byte of the code segment", {0x0000, machine::kCodeSegment}, true},
      {"last byte of the code segment", {0xFFFF, machine::kCodeSegment}, true},
      {"below it, in the PSP", {0x00FF, machine::kPspSegment}, false},
      {"first byte of the data segment", {0x0000, machine::kDataSegment}, false},
      {"the BIOS's ROM", {0x1000, machine::kBiosSegment}, false},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto run = testing::RunBody([&] {
      machine::cpu::InstallProgramCode(c.at, [&](machine::Regs&) { ++calls; });
      pc::SetIntVec(0x60, c.at);
      machine::Regs r;
      machine::cpu::Int(0x60, r);
    });
    EXPECT_EQ(calls, c.installs ? 1 : 0) << c.name;
    EXPECT_EQ(run.result.fault.empty(), c.installs) << c.name;
    EXPECT_EQ(run.result.exitStatus, c.installs ? 0 : 255) << c.name;
  }
}

}  // namespace
}  // namespace fliplay
