#include <gtest/gtest.h>

#include <cstdint>

#include "machine/program_runner.h"
#include "pc/program_image.h"
#include "pc/short_string.h"
#include "program_harness.h"

namespace fliplay {
namespace {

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

}  // namespace
}  // namespace fliplay
