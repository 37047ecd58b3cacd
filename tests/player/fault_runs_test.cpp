#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "machine/dos.h"
#include "machine/pit.h"
#include "machine/video.h"
#include "machine/xms.h"
#include "playback_harness.h"
#include "process.h"

// The whole player on an animation whose every file operation, driver move or resource can
// fail: each run ends the way the player ends on that failure, with a clean exit status, and
// never writes to the animation file.
namespace fliplay {
namespace {

namespace fs = std::filesystem;
using machine::DosFault;
using machine::FileOp;
using machine::Machine;
using machine::MachineSettings;
using machine::Xms;
using testing::FrameKeeper;

constexpr uint8_t kTextMode = 0x03;
constexpr uint8_t kGraphicsMode = 0x13;
constexpr uint8_t kTimerAtPowerOn = 3;     // the BIOS's square wave
constexpr uint8_t kTimerForPlayback = 2;   // the fine clock's rate generator
// Esc comes after the second pass has begun, so that the first pass and its rewind are made.
constexpr int kEscAfterFrame = 7;

// A writer-made animation of four pictures: frame 1, three changes and the ring frame.
const std::vector<uint8_t>& Animation() {
  static const std::vector<uint8_t> file = tools::WriteAnimation(testing::MovingBar(4), 1);
  return file;
}

// Where each frame of `file` ends.
std::vector<std::size_t> FrameEnds(const std::vector<uint8_t>& file) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 128; file.size() - at >= 16;) {
    const std::size_t size = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::size_t{file[at + 3]} << 24;
    at += size;
    ends.push_back(at);
  }
  return ends;
}

// The run-time error stop's text: "Runtime error ", the code in three digits, " at ", the place
// as two groups of four upper-case hexadecimal digits joined by ":", then "." and CR LF.
bool IsRunErrorText(const std::string& out, int code) {
  char start[32];
  std::snprintf(start, sizeof start, "Runtime error %03d at ", code);
  const std::string prefix = start;
  if (out.size() != prefix.size() + 12 || !out.starts_with(prefix) || !out.ends_with(".\r\n")) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = out[prefix.size() + i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return true;
}

struct Played {
  std::unique_ptr<Machine> machine;
  std::unique_ptr<FrameKeeper> recorder;
  machine::RunResult result;
  Machine& M() { return *machine; }
  std::size_t FramesShown() const { return recorder->Frames().size(); }
};

// Plays `file` as ANIM.FLI with these DOS options, `inject` arming faults on the fresh machine;
// checks that the file is left as it was, byte for byte and in its time of last change.
Played Play(const std::vector<uint8_t>& file, const std::string& options,
            const std::function<void(Machine&)>& inject = {}, MachineSettings settings = {}) {
  testing::TempDir dir;
  const fs::path path = dir.Write("ANIM.FLI", file);
  // A time of last change well in the past, so that a write now could not leave it unchanged.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  const auto changed = fs::last_write_time(path);
  settings.currentDirectory = dir.Path();
  Played played;
  played.machine = std::make_unique<Machine>(settings);
  played.recorder = std::make_unique<FrameKeeper>(*played.machine);
  played.recorder->EscAfter(kEscAfterFrame);
  played.machine->SetHost(played.recorder.get());
  if (inject) inject(*played.machine);
  player::FliPlayer program;
  played.result = machine::RunProgram(*played.machine, program, options + " anim.fli");
  EXPECT_EQ(played.result.fault, "");
  EXPECT_EQ(fs::last_write_time(path), changed) << "the animation file was written";
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), file) << "the animation file was changed";
  return played;
}

// How a run ends: its exit status, the run-time error stop's text (for a non-zero status) or
// the console's one line (when it ends in text mode), the video mode, the timer mode and the
// extended-memory blocks left allocated.
struct Ending {
  int exitStatus;
  const char* message;  // row 0 of the text screen when the run ends in text mode; nullptr: any
  uint8_t videoMode;
  uint8_t timerMode;
  std::size_t xmsBlocksLeft;
};

void ExpectEnding(Played& played, const Ending& e) {
  Machine& m = played.M();
  EXPECT_EQ(played.result.exitStatus, e.exitStatus);
  const std::string& out = m.StandardOutputText();
  if (e.exitStatus == 0) {
    EXPECT_EQ(out, "");
  } else {
    EXPECT_TRUE(IsRunErrorText(out, e.exitStatus)) << out;
  }
  EXPECT_EQ(m.Vid().Mode(), e.videoMode);
  if (e.videoMode == kTextMode && e.message) {
    EXPECT_EQ(m.Vid().TextRow(0), e.message);
  }
  EXPECT_EQ(m.Timer().Mode(), e.timerMode);
  EXPECT_EQ(m.XmsDriver().AllocatedHandles().size(), e.xmsBlocksLeft);
  EXPECT_TRUE(m.DosServices().Files().OpenFiles().empty()) << "DOS closes what the player left open";
}

struct FaultCase {
  const char* what;
  const char* options;
  FileOp op;
  uint64_t occurrence;  // of that operation, from 1
  DosFault fault;
  Ending ending;
};

// The operations of a run from extended memory: open, read the header, seek to 0, read the
// file (one piece), close at the end. From disk: open, read the header, then two reads per
// frame (its header, its chunk data), the seek back to frame 2 after each pass, the close.
const char* const kOpenMessage = "ERRor! Can not open File 'ANIM.FLI'.";

Ending RunError(int code, uint8_t timerMode, std::size_t blocks, uint8_t videoMode = kGraphicsMode) {
  return Ending{code, "", videoMode, timerMode, blocks};
}

class FileFaultRunTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FileFaultRunTest, EndsAsTheFailureDemands) {
  const FaultCase& c = GetParam();
  auto played = Play(Animation(), c.options, [&](Machine& m) {
    m.DosServices().Files().FailOperation(c.op, c.occurrence, c.fault);
  });
  ExpectEnding(played, c.ending);
}

constexpr DosFault kAccessDenied{false, 0x05};
constexpr DosFault kInvalidHandle{false, 0x06};
constexpr DosFault kSeekError{false, 0x19};
constexpr DosFault kDriveNotReady{true, 0x02};
constexpr DosFault kReadFault{true, 0x0B};
constexpr DosFault kGeneralFailure{true, 0x0C};

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFaultRunTest,
    ::testing::Values(
        FaultCase{"OpenRefused", "", FileOp::Open, 1, kAccessDenied, {0, kOpenMessage, kTextMode, kTimerAtPowerOn, 0}},
        FaultCase{"OpenDriveNotReady", " -D", FileOp::Open, 1, kDriveNotReady,
                  {0, kOpenMessage, kTextMode, kTimerAtPowerOn, 0}},
        FaultCase{"HeaderReadDenied", "", FileOp::Read, 1, kAccessDenied, RunError(5, kTimerAtPowerOn, 0)},
        FaultCase{"HeaderReadFault", " -D", FileOp::Read, 1, kReadFault, RunError(161, kTimerAtPowerOn, 0)},
        // The seek to 0 comes before the block is allocated; the read after it, with the block held.
        FaultCase{"UploadSeekError", "", FileOp::Seek, 1, kSeekError, RunError(25, kTimerAtPowerOn, 0)},
        FaultCase{"UploadSeekDriveNotReady", "", FileOp::Seek, 1, kDriveNotReady, RunError(152, kTimerAtPowerOn, 0)},
        FaultCase{"UploadReadDenied", "", FileOp::Read, 2, kAccessDenied, RunError(5, kTimerAtPowerOn, 1)},
        FaultCase{"UploadReadGeneralFailure", "", FileOp::Read, 2, kGeneralFailure, RunError(162, kTimerAtPowerOn, 1)},
        FaultCase{"FirstFrameHeaderReadDenied", " -D", FileOp::Read, 2, kAccessDenied, RunError(5, kTimerForPlayback, 0)},
        FaultCase{"FirstFrameDataReadFault", " -D", FileOp::Read, 3, kReadFault, RunError(161, kTimerForPlayback, 0)},
        FaultCase{"LaterFrameReadDriveNotReady", " -D", FileOp::Read, 8, kDriveNotReady,
                  RunError(152, kTimerForPlayback, 0)},
        FaultCase{"RewindSeekError", " -D", FileOp::Seek, 1, kSeekError, RunError(25, kTimerForPlayback, 0)},
        FaultCase{"RewindSeekGeneralFailure", " -D", FileOp::Seek, 1, kGeneralFailure,
                  RunError(162, kTimerForPlayback, 0)},
        // Text mode is back before the close; the block is freed only after it.
        FaultCase{"CloseInvalidHandle", "", FileOp::Close, 1, kInvalidHandle, RunError(6, kTimerForPlayback, 1, kTextMode)},
        FaultCase{"CloseReadFault", " -D", FileOp::Close, 1, kReadFault, RunError(161, kTimerForPlayback, 0, kTextMode)}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FaultRunTest, WithoutAFaultTheAnimationPlaysToTheKey) {
  for (const char* options : {"", " -D"}) {
    auto played = Play(Animation(), options);
    ExpectEnding(played, {0, "", kTextMode, kTimerForPlayback, 0});
    EXPECT_EQ(played.FramesShown(), std::size_t{kEscAfterFrame}) << options;
  }
}

// The driver fails each of the moves of a run in turn, with codes that vary: every one ends in
// the driver's error message, in text mode, with the block freed when one is held.
TEST(FaultRunTest, ADriverThatFailsTheNthMoveEndsInItsMessage) {
  uint64_t moves = 0;
  uint64_t uploadMoves = 0;  // into the block, before playback
  {
    auto clean = Play(Animation(), "");
    moves = clean.M().XmsDriver().Calls(Xms::kMove);
    for (const auto& move : clean.M().XmsDriver().Moves()) uploadMoves += move.destHandle != 0;
    ASSERT_GE(uploadMoves, 1u);
    ASSERT_GE(moves, uploadMoves + 2u * kEscAfterFrame) << "the upload, then a header and data per frame";
  }
  for (uint64_t n = 1; n <= moves; ++n) {
    SCOPED_TRACE("move " + std::to_string(n));
    const auto code = static_cast<uint8_t>(0xA3 + n % 5);  // source or destination handle, offset, length
    auto played = Play(Animation(), "", [&](Machine& m) { m.XmsDriver().FailCall(Xms::kMove, n, code); });
    const std::string message = "ERRor! XMS routine has reported error " + std::to_string(code);
    ExpectEnding(played, {0, message.c_str(), kTextMode, n <= uploadMoves ? kTimerAtPowerOn : kTimerForPlayback, 0});
    EXPECT_EQ(played.M().XmsDriver().Calls(Xms::kFree), 1u) << "the block is held from the upload on";
    EXPECT_LT(played.FramesShown(), std::size_t{kEscAfterFrame});
  }
}

TEST(FaultRunTest, AFailedAllocationEndsInTheDriverMessageAndFreesNothing) {
  auto played = Play(Animation(), "", [](Machine& m) { m.XmsDriver().FailCall(Xms::kAllocate, 1, 0xA0); });
  ExpectEnding(played, {0, "ERRor! XMS routine has reported error 160", kTextMode, kTimerAtPowerOn, 0});
  EXPECT_EQ(played.M().XmsDriver().Calls(Xms::kFree), 0u);
}

// Free extended memory from none to just enough: the block needs the file's size in whole KB,
// and the largest free block must be greater than that.
TEST(FaultRunTest, ExtendedMemoryThatRunsOutIsRefusedBeforeTheUpload) {
  const auto kb = static_cast<uint16_t>((Animation().size() + 1023) / 1024);
  for (uint16_t freeKb : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(kb - 1), kb, static_cast<uint16_t>(kb + 1)}) {
    MachineSettings settings;
    settings.xmsFreeKb = freeKb;
    auto played = Play(Animation(), "", {}, settings);
    if (freeKb > kb) {
      ExpectEnding(played, {0, "", kTextMode, kTimerForPlayback, 0});
      continue;
    }
    ExpectEnding(played, {0, "ERRor! not enough XMS For the File", kTextMode, kTimerAtPowerOn, 0});
    EXPECT_EQ(played.M().XmsDriver().Calls(Xms::kAllocate), 0u) << freeKb;
    EXPECT_EQ(played.FramesShown(), 0u) << freeKb;
  }
}

// Cut lengths: inside the header, at every frame boundary, one byte either side of it, inside
// each frame's header and in the middle of its chunk data.
std::vector<std::size_t> CutLengths(const std::vector<uint8_t>& file) {
  std::vector<std::size_t> cuts{0, 1, 4, 64, 127};
  std::size_t start = 128;
  for (std::size_t end : FrameEnds(file)) {
    for (std::size_t cut : {start, start + 1, start + 6, start + 15, start + 16, (start + end) / 2, end - 1}) {
      if (cut < file.size()) cuts.push_back(cut);
    }
    start = end;
  }
  return cuts;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& file, std::size_t length) {
  return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

// From disk, a cut file ends in the stop for a read past the end: before playback when the
// header is cut, otherwise after every frame that lies wholly before the cut has been shown.
TEST(FaultRunTest, AFileCutAnywhereEndsInTheEndOfFileStopFromDisk) {
  const auto ends = FrameEnds(Animation());
  ASSERT_EQ(ends.size(), 5u);
  ASSERT_EQ(ends.back(), Animation().size());
  for (std::size_t cut : CutLengths(Animation())) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto played = Play(Cut(Animation(), cut), " -D");
    ExpectEnding(played, RunError(100, cut < 128 ? kTimerAtPowerOn : kTimerForPlayback, 0));
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    EXPECT_EQ(played.FramesShown(), whole);
  }
}

// From extended memory the block is sized by the header's FileSize, the file's whole length.
// The upload stages the file through the 65534-byte frame buffer and moves an odd last piece
// with the byte behind it, which still holds the byte of the previous piece at that place (a
// fresh buffer's zero for a file of one piece); the rest of the block keeps its zeros. The run
// is therefore the run of that block's bytes played from disk, except that the stop leaves the
// block allocated, and that where the disk run reads past its end the driver refuses the move.
std::vector<uint8_t> BlockAfterUpload(const std::vector<uint8_t>& file, std::size_t cut) {
  constexpr std::size_t kPiece = 65534;
  std::vector<uint8_t> block = Cut(file, cut);
  block.resize((file.size() + 1023) / 1024 * 1024, 0);
  if (cut % 2 == 1 && cut > kPiece) block[cut] = file[cut - kPiece];
  return block;
}

TEST(FaultRunTest, AFileCutAnywherePlaysFromExtendedMemoryAsTheBlockHoldsIt) {
  for (std::size_t cut : CutLengths(Animation())) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto cached = Play(Cut(Animation(), cut), "");
    if (cut < 128) {
      ExpectEnding(cached, RunError(100, kTimerAtPowerOn, 0));
      continue;
    }
    auto disk = Play(BlockAfterUpload(Animation(), cut), " -D");
    const int status = disk.result.exitStatus;
    if (status == 100) {
      ExpectEnding(cached, {0, nullptr, kTextMode, kTimerForPlayback, 0});
      EXPECT_TRUE(cached.M().Vid().TextRow(0).starts_with("ERRor! XMS routine has reported error "))
          << cached.M().Vid().TextRow(0);
    } else {
      ASSERT_TRUE(status == 0 || status == 201 || status == 215) << status;
      ExpectEnding(cached, status == 0 ? Ending{0, "", kTextMode, kTimerForPlayback, 0}
                                       : RunError(status, kTimerForPlayback, 1));
    }
    ASSERT_EQ(cached.FramesShown(), disk.FramesShown());
    for (std::size_t i = 0; i < cached.FramesShown(); ++i) {
      EXPECT_EQ(cached.recorder->Frames()[i].pixels, disk.recorder->Frames()[i].pixels) << "frame " << i + 1;
      EXPECT_EQ(cached.recorder->Frames()[i].dac, disk.recorder->Frames()[i].dac) << "frame " << i + 1;
    }
  }
}

// The built program on a few failing files, headless: the exit status, the run-time error
// stop's text on standard output and the console's line on standard error.
struct BinaryFaultCase {
  const char* what;
  std::vector<std::string> hostOptions;
  std::size_t cut;  // of the animation; 0 = whole
  const char* dosOptions;
  int exitStatus;
  int runErrorCode;  // the stop's code on standard output; 0 = nothing there
  const char* stderrText;
};

class BinaryFaultRunTest : public ::testing::TestWithParam<BinaryFaultCase> {};

TEST_P(BinaryFaultRunTest, EndsWithTheStatusAndText) {
  const BinaryFaultCase& c = GetParam();
  testing::TempDir dir;
  const auto file = c.cut ? Cut(Animation(), c.cut) : Animation();
  const fs::path path = dir.Write("ANIM.FLI", file);
  std::vector<std::string> args{"--display=none", "--clock=virtual", "--keys=f7:esc"};
  args.insert(args.end(), c.hostOptions.begin(), c.hostOptions.end());
  if (*c.dosOptions) args.push_back(c.dosOptions);
  args.push_back("anim");
  // DOS takes the file from the current directory: the program runs in the file's folder.
  const auto r = testing::RunProcess(FLIPLAY_BINARY, args, dir.Path());
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
  if (c.runErrorCode) {
    EXPECT_TRUE(IsRunErrorText(r.out, c.runErrorCode)) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(r.err, c.stderrText);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryFaultRunTest,
    ::testing::Values(
        BinaryFaultCase{"Plays", {}, 0, "", 0, 0, ""},
        // After the program, the host's line on what happened.
        BinaryFaultCase{"CutHeader", {}, 100, "", 100, 100,
                        "fliplay: anim is cut short: it ends inside its 128-byte header (run-time error 100)\n"},
        BinaryFaultCase{"CutFrameFromDisk", {}, 200, "-D", 100, 100,
                        "fliplay: anim is cut short: it ends before the frames its header promises (run-time error "
                        "100 after the frames it has)\n"},
        BinaryFaultCase{"CutFrameFromExtendedMemory", {}, 200, "", 201, 201,
                        "fliplay: anim is cut short: it ends before the frames its header promises (run-time error "
                        "201 after the frames it has)\n"},
        BinaryFaultCase{"NotEnoughExtendedMemory", {"--xms=1"}, 0, "", 0, 0,
                        "ERRor! not enough XMS For the File\nfliplay: anim needs more than 76 KB of extended memory and "
                        "the XMS driver has 1 KB free; -D plays it from the disk, --xms=KB gives more\n"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace fliplay
