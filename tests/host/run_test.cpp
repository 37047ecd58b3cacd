#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "fli_fixture.h"
#include "playback_harness.h"
#include "fli_writer.h"
#include "host/frontends/front_end.h"
#include "host/options.h"
#include "host/outputs/trace.h"
#include "host/player_host.h"
#include "host/run.h"
#include "machine/host_files.h"
#include "machine/machine.h"
#include "machine/video.h"

namespace fliplay::host {
namespace {

// Shows nothing, counts what the host asks of it, and runs `atPoll` at every look for events:
// the test's way to end a run as a front-end or the signals would.
class ProbeFrontEnd final : public FrontEnd {
 public:
  ProbeFrontEnd(std::function<void()> atPoll, int& restored) : atPoll_(std::move(atPoll)), restored_(restored) {}
  void ModeSet(uint8_t) override {}
  void Present(const Picture&) override {}
  void Poll(KeySink&, uint64_t) override {
    if (atPoll_) atPoll_();
  }
  void ConsoleText(std::string_view) override {}
  void Restore() override { ++restored_; }

 private:
  std::function<void()> atPoll_;
  int& restored_;
};

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LastLine(const std::string& text) {
  if (text.size() < 2) return text;
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

struct RunCase {
  const char* what;
  std::vector<std::string> arguments;  // before "ANIM.FLI": host options, then DOS options
  std::function<void()> atPoll;
  bool cut = false;  // the animation ends inside frame 1
  int exitStatus;
  RunEnd end;
  std::string message;         // the host's line
  bool outputError = false;    // an output could not be written
  int restored = 1;            // times the front-end was given back
  bool traceEndsWithExit = true;
  const char* refusalLineHas = nullptr;  // the host's word after the program's end; none: empty
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class RunOnceTest : public ::testing::TestWithParam<RunCase> {};

// Each way a run can end, told apart by the outcome rather than by what was thrown, with the
// exit status, the line and the trace's exit that the native main and the page give for it.
TEST_P(RunOnceTest, TellsHowTheRunEnded) {
  const RunCase& c = GetParam();
  const testing::TempDir dir;
  const std::filesystem::path trace = dir.Path() / "trace.jsonl";
  auto files = std::make_shared<machine::MemoryHostFiles>();
  tools::Bytes animation = tools::WriteAnimation(testing::MovingBar(3), 5);
  if (c.cut) animation.resize(128 + 100);
  files->AddFile("/ANIM.FLI", animation);
  std::vector<std::string> args = {"--clock=virtual", "--trace=" + trace.string()};
  args.insert(args.end(), c.arguments.begin(), c.arguments.end());
  args.push_back("ANIM.FLI");
  const CommandLineOutcome parsed = ParseHostCommandLine(args, *files);
  ASSERT_EQ(parsed.action, CommandLineOutcome::Action::Run) << parsed.message;
  machine::MachineSettings settings = parsed.options.Settings();
  settings.hostFiles = files;
  machine::Machine m(settings);
  int restored = 0;
  PlayerHost host(parsed.options, std::make_unique<ProbeFrontEnd>(c.atPoll, restored), MakeMachineKeySink(m));

  const RunOutcome run = RunOnce(m, host, parsed.options);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.end, c.end);
  EXPECT_EQ(run.message, c.message);
  EXPECT_EQ(!run.outputError.empty(), c.outputError) << run.outputError;
  EXPECT_EQ(restored, c.restored);
  if (c.refusalLineHas) {
    EXPECT_NE(run.refusalLine.find(c.refusalLineHas), std::string::npos) << run.refusalLine;
  } else {
    EXPECT_EQ(run.refusalLine, "");
  }
  if (c.end == RunEnd::Signal) {
    EXPECT_EQ(run.stop.signal, SIGTERM);
  }
  const std::string traced = Slurp(trace);
  if (c.traceEndsWithExit) {
    EXPECT_EQ(LastLine(traced), TraceExitLine(m.ClockTimeNow(), c.exitStatus)) << traced;
  } else {
    EXPECT_EQ(traced.find("\"exit\""), std::string::npos) << traced;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunOnceTest,
    ::testing::Values(
        RunCase{"the program ends after a key", {"--keys=f3:esc"}, {}, false, 0, RunEnd::ProgramEnd, ""},
        RunCase{"the program stops on a file cut short (-D)", {"-D"}, {}, true, 100, RunEnd::ProgramEnd, ""},
        RunCase{"the program ends on its own message, and the host adds its word", {"-Sx"}, {}, false, 0,
                RunEnd::ProgramEnd, "", false, 1, true, "-S takes one or two digits"},
        RunCase{"a front-end that cannot go on", {}, [] { throw HostFailure{"the window has gone"}; }, false, 70,
                RunEnd::HostFailure, "the window has gone"},
        RunCase{"a stop signal", {}, [] { throw HostStop{SIGTERM}; }, false, 128 + SIGTERM, RunEnd::Signal,
                StopMessage(HostStop{SIGTERM})},
        RunCase{"the page stops it: nothing is finished", {}, [] { throw PageStop{}; }, false, kExitStopped,
                RunEnd::PageStop, "", false, 0, false}));

// A run in virtual time of a short animation with its trace at `trace`: how it ended, how often
// the front-end was given back, and the video mode the machine was left in.
struct TracedRun {
  RunOutcome outcome;
  int restored = 0;
  uint8_t videoMode = 0;
};
TracedRun RunWithTrace(const std::string& trace) {
  auto files = std::make_shared<machine::MemoryHostFiles>();
  files->AddFile("/ANIM.FLI", tools::WriteAnimation(testing::MovingBar(3), 5));
  const CommandLineOutcome parsed = ParseHostCommandLine({"--clock=virtual", "--trace=" + trace, "ANIM.FLI"}, *files);
  EXPECT_EQ(parsed.action, CommandLineOutcome::Action::Run) << parsed.message;
  machine::MachineSettings settings = parsed.options.Settings();
  settings.hostFiles = files;
  machine::Machine m(settings);
  TracedRun traced;
  {
    PlayerHost host(parsed.options, std::make_unique<ProbeFrontEnd>(nullptr, traced.restored), MakeMachineKeySink(m));
    traced.outcome = RunOnce(m, host, parsed.options);
  }  // the host gone before the counts are read
  traced.videoMode = m.Vid().Mode();
  return traced;
}

// An output that cannot be written stops the run at the next look for events and fails it.
TEST(RunOnce, AnOutputThatCannotBeWrittenFailsTheRun) {
  const TracedRun traced = RunWithTrace("/dev/full");
  const RunOutcome& run = traced.outcome;
  const int restored = traced.restored;
  EXPECT_EQ(run.exitStatus, kExitHostFailure);
  EXPECT_EQ(run.end, RunEnd::OutputFailure);
  EXPECT_EQ(run.message, "");
  EXPECT_NE(run.outputError.find("/dev/full"), std::string::npos) << run.outputError;
  EXPECT_EQ(restored, 1);
}

// Outputs that cannot be made end the run before the program starts, the front-end given back.
TEST(RunOnce, OutputsThatCannotBeMadeEndItBeforeTheProgramStarts) {
  const testing::TempDir dir;
  const std::string trace = (dir.Path() / "no such folder" / "trace.jsonl").string();
  const TracedRun traced = RunWithTrace(trace);
  const RunOutcome& run = traced.outcome;
  const int restored = traced.restored;
  EXPECT_EQ(run.exitStatus, kExitHostFailure);
  EXPECT_EQ(run.end, RunEnd::HostFailure);
  EXPECT_TRUE(run.message.starts_with("cannot create the trace file " + trace + ": ")) << run.message;
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(traced.videoMode, 3) << "the program never ran";
}

}  // namespace
}  // namespace fliplay::host
