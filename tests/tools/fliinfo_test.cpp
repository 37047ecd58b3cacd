/*
 * Checks that the analysis behind fliinfo predicts what the player does with the same animation.
 * Builders make valid or deliberately changed files in memory; Analyse collects the listing and a
 * verdict for each way of playing, and RunFliplay writes the same bytes to a temporary folder and
 * plays them on the emulated machine. The parameterised table and the cut-at-every-length test
 * compare the two, frame by frame and word by word. Later tests start the built command as a
 * process and check its text, its exit status and its JSON, which a small strict reader takes
 * apart.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fli_fixture.h"
#include "fli_inspect.h"
#include "fli_report.h"
#include "fli_writer.h"
#include "fuzz/fliinfo_target.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "machine/video.h"
#include "playback_harness.h"
#include "player/command_line.h"
#include "player/program.h"
#include "process.h"

namespace fliplay {
namespace {

using fuzz::EscAfterFrames;
using tools::Bytes;
using tools::ChunkInfo;
using tools::Outcome;
using Kind = Outcome::Kind;

// --- Files made by our writer, and changes to them ---------------------------------------------

void Set16(Bytes& b, std::size_t at, uint16_t v) {
  // FLI fields are little-endian, so the low byte goes first: Set16(b, 6, 40000), which is 9C40h,
  // stores 40h at 6 and 9Ch at 7. Both bytes must already exist, because nothing here grows the
  // vector.
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, uint32_t v) {
  // The cast keeps the low half of the value, so 7FFFFFF0h becomes FFF0h at `at` and 7FFFh at `at`
  // + 2.
  Set16(b, at, static_cast<uint16_t>(v));
  Set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Frame 1 (the whole palette and picture), two changes, the ring frame.
Bytes Valid() { return tools::WriteAnimation(testing::MovingBar(3), 5); }

// Where each frame of a file starts, by the FrameSize fields.
std::vector<std::size_t> FrameStarts(const Bytes& file) {
  std::vector<std::size_t> starts;
  // The first frame follows the 128-byte file header. A start counts only when a whole 16-byte
  // frame header fits behind it, so a file cut inside a frame header yields no entry for that
  // frame. The walk moves on by the size it reads, so the sizes in the file must not be zero; call
  // it on a file before damaging its size fields.
  for (std::size_t at = 128; at + 16 <= file.size();) {
    starts.push_back(at);
    // Only the low three bytes of the four-byte FrameSize are read. That is enough for files from
    // the writer, and it keeps the shifts inside int.
    at += file[at] | file[at + 1] << 8 | file[at + 2] << 16;
  }
  return starts;
}

Bytes Cut(Bytes file, std::size_t length) {
  // Takes the file by value, so the caller's copy stays whole. The length is meant to be at most
  // the file's size: a greater one would append zero bytes instead of cutting.
  file.resize(length);
  return file;
}

// A change of frame `index` (from 1) of the valid file.
Bytes Changed(const std::function<void(Bytes&, std::size_t frameAt)>& change, std::size_t index = 2) {
  Bytes file = Valid();
  // The start is looked up before the change runs, so a change may overwrite FrameSize without
  // misleading the walk. With index 1 and a FrameSize of 7FFFFFF0h, for example, the next frame
  // would start at 80h + 7FFFFFF0h = 80000070h, beyond a signed 32-bit value. Changes to the file
  // header ignore the position they are given.
  change(file, FrameStarts(file)[index - 1]);
  return file;
}

// A palette packet of `n` entries at `skip`, the entries' components from `seed`.
tools::ColorPacket Packet(uint8_t skip, int n, uint8_t seed) {
  // The masks keep each component in 0 to 63, the range of a VGA palette register. Packet(3, 1, 5)
  // holds the single entry {5, 0, 5}; different seeds give palettes that can be told apart.
  tools::ColorPacket p{skip, {}};
  for (int i = 0; i < n; ++i) p.entries.push_back({uint8_t((seed + i) & 63), uint8_t(i & 63), uint8_t(seed & 63)});
  return p;
}

// Makes i + 1 pictures and takes the last, so the index is always within the sequence.
tools::Picture Pic(int i) { return testing::MovingBar(i + 1)[static_cast<std::size_t>(i)]; }

// Frames of every chunk type: frame 1 as palette and byte runs, then black with a line delta,
// a whole raw picture, and the ring frame back to frame 1.
Bytes EveryChunkType() {
  // Frame 3 is picture a again, the picture frame 1 left, so the ring frame has nothing to change
  // and can be empty. The line delta in frame 2 is computed against the black picture, because the
  // black chunk before it has just cleared the screen; swapping those two chunks would leave it
  // black.
  const tools::Picture a = Pic(0), b = Pic(1);
  const tools::Picture black;
  return tools::AnimationFile(
      {tools::Frame({tools::ColorChunk(tools::ColorChanges(nullptr, a.palette)), tools::BrunChunk(a.pixels)}),
       tools::Frame({tools::BlackChunk(), tools::LcChunk(black.pixels, b.pixels)}),
       tools::Frame({tools::CopyChunk(a.pixels)}), tools::Frame({})},
      3, 2);
}

// Palette changes only: packets that skip, that wrap past entry 255, and a whole palette.
Bytes PaletteChanges() {
  // The packet at 250 with ten entries covers 250 to 255 and has four left over, which is the wrap
  // this file is for. The last frame writes all of a's palette again, so that the next pass starts
  // from the colours of frame 1 whatever the earlier packets changed.
  const tools::Picture a = Pic(0);
  return tools::AnimationFile(
      {tools::Frame({tools::ColorChunk(tools::ColorChanges(nullptr, a.palette)), tools::BrunChunk(a.pixels)}),
       tools::Frame({tools::ColorChunk({Packet(10, 3, 1), Packet(1, 1, 5)})}),
       tools::Frame({tools::ColorChunk({Packet(250, 10, 9)})}),
       tools::Frame({tools::ColorChunk(tools::ColorChanges(nullptr, a.palette))})},
      3, 1);
}

// Frames whose chunks have odd payloads (a palette packet of one entry: 7 bytes), with or
// without the pad byte.
Bytes OddPayloads(bool pad) {
  const tools::Picture a = Pic(0);
  // One entry makes 2 bytes of packet count, 2 of skip and count, and 3 of colour: 7 in all. With
  // the 6-byte chunk header the chunk takes 13 bytes, or 14 with the pad, and this shows in the
  // offset of the chunk behind it.
  const auto odd = [&](uint8_t seed) { return tools::Chunk(tools::kColorType, tools::ColorPayload({Packet(3, 1, seed)}), pad); };
  return tools::AnimationFile({tools::Frame({odd(1), tools::BrunChunk(a.pixels)}), tools::Frame({odd(2), odd(3)}),
                               tools::Frame({odd(4)})},
                              2, 5);
}

// A frame 2 of one chunk of a type without a layout and `payload` bytes: chunk data of
// `payload` + 6 bytes.
Bytes WithBigFrame(std::size_t payload) {
  // The chunk is unpadded so that the chunk data is exactly the size asked for, odd sizes
  // included; the tests step from 65534 to 65535 bytes, and a pad would blur that edge.
  const tools::Picture a = Pic(0);
  return tools::AnimationFile({tools::Frame({tools::BrunChunk(a.pixels)}),
                               tools::Frame({tools::Chunk(99, Bytes(payload, 0x5A), false)}), tools::Frame({})},
                              2, 5);
}

// An unpadded file of exactly 2048 bytes whose ring frame has 13 bytes of chunk data ending at
// the file's end: with XMS that odd read moves 14 bytes, one past the 2 KB block.
Bytes OddReadAtTheBlockEnd() {
  // The filler is sized to land on 2048: 128 for the header, 16 + 6 + 1869 = 1891 for frame 1, and
  // 16 + 6 + 7 = 29 for the ring frame. Frame 1's chunk data is odd as well, 1875 bytes, but
  // rounding that read up stays well inside the block.
  const Bytes filler(1869, 0x11);
  Bytes file = tools::AnimationFile(
      {tools::Frame({tools::Chunk(99, filler, false)}),
       tools::Frame({tools::Chunk(tools::kColorType, tools::ColorPayload({Packet(0, 1, 7)}), false)})},
      1, 5);
  // The case depends on the file ending exactly at a KB boundary. If the writer ever laid frames
  // out differently, this check would tell why the XMS verdict changed.
  EXPECT_EQ(file.size(), 2048u);
  return file;
}

// --- The player, run on the same file ---------------------------------------------------------

struct PlayerRun {
  // Stays -1 only if no run fills it in. The number of frames below counts the pictures the host
  // was shown, so a run that stops while handling frame 3 leaves 2 there.
  int exitStatus = -1;
  std::string out;
  std::string screen;  // the text screen's rows
  int frames = 0;
};

// Plays the file once from start to Esc or to its own end, and returns what a user would have
// seen. Each call has its own folder and its own machine, so no run can leave state behind for the
// next.
PlayerRun RunFliplay(const Bytes& file, bool xms, bool speedGiven, uint16_t xmsFreeKb, int escAfter,
                     bool writable = true) {
  testing::TempDir dir;
  const auto path = dir.Write("ANIM.FLI", file);
  // The permissions are reduced after the file is written. All three read bits stay set, so a
  // failure to open can only come from the missing write permission.
  if (!writable) std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  machine::MachineSettings settings = testing::InFolder(dir.Path());
  settings.xmsFreeKb = xmsFreeKb;
  // The host holds a reference to the machine and the machine is told of the host, so both have to
  // live until the screen has been read, and the host must be set before the program runs or its
  // frames would not be counted.
  machine::Machine m(settings);
  EscAfterFrames host(m, escAfter);
  m.SetHost(&host);
  player::FliPlayer program;
  // The tail begins with a space, as DOS passes it. From the disk with a speed given it is " -D
  // -S0 anim.fli". The name is in lower case although the file is ANIM.FLI, so every run also goes
  // through the player's own treatment of names.
  const std::string tail = std::string(xms ? "" : " -D") + (speedGiven ? " -S0" : "") + " anim.fli";
  const auto result = machine::RunProgram(m, program, tail);
  // A fault is a failure of the emulated run itself and not an ending the player chose, so it must
  // be empty even for damaged files; a run-time error arrives through the exit status and the
  // output.
  EXPECT_EQ(result.fault, "");
  PlayerRun run{result.exitStatus, m.StandardOutputText(), "", static_cast<int>(host.Frames())};
  // Each row gets a newline, which lets a search for a message plus a newline insist that the
  // message reaches the end of its row.
  for (int row = 0; row < machine::Video::kTextRows; ++row) run.screen += m.Vid().TextRow(row) + "\n";
  return run;
}

// The verdict is what the player does: the same end, at the same frame, with the same words.
void ExpectPlayerAgrees(const Outcome& verdict, const PlayerRun& run, int escAfter, const std::string& way) {
  SCOPED_TRACE(way + ": " + tools::Describe(verdict));
  // The output and the screen are added to the failure text, because an unexpected exit status is
  // usually explained by the words the player left there.
  EXPECT_EQ(run.exitStatus, verdict.exitStatus) << run.out << run.screen;
  switch (verdict.kind) {
    case Kind::Plays:
      // A player that plays is stopped only by Esc, so the count must equal the frame at which Esc
      // was struck. Fewer frames would mean that it ended by itself.
      EXPECT_EQ(run.frames, escAfter) << "it plays through a pass into the next";
      EXPECT_EQ(run.out, "");
      break;
    case Kind::RuntimeError: {
      char start[32];
      // Only the start is compared, for example "Runtime error 201 at ", because an address
      // follows the words and the verdict does not predict it.
      std::snprintf(start, sizeof start, "Runtime error %03d at ", verdict.code);
      EXPECT_TRUE(run.out.starts_with(start)) << run.out;
      // An error at frame 3 means that 2 frames were shown. Frame 0 stands for start-up, where
      // nothing was shown, so 1 must not be taken from it. The conversion to int comes before the
      // subtraction.
      EXPECT_EQ(run.frames, static_cast<int>(verdict.frame) - (verdict.frame > 0 ? 1 : 0));
      break;
    }
    case Kind::Message:
      // Messages are looked for on the text screen and not in the standard output, which is where
      // run-time errors go.
      EXPECT_NE(run.screen.find(verdict.message + "\n"), std::string::npos) << run.screen;
      EXPECT_EQ(run.frames, static_cast<int>(verdict.frame) - (verdict.frame > 0 ? 1 : 0));
      break;
    case Kind::Fault: ADD_FAILURE() << "no verdict"; break;
  }
}

// --- The analysis -------------------------------------------------------------------------------

struct Collected final : tools::InspectSink {
  // The optionals tell "not reported" from "reported with default values". A file is either
  // refused or summed up, and tests choose the field to read by which of the two is set, so they
  // must look before they dereference.
  std::optional<tools::HeaderInfo> header;
  std::vector<tools::FrameInfo> frames;
  std::optional<tools::Summary> summary;
  std::optional<tools::Refusal> refusal;
  void Header(const tools::HeaderInfo& h) override { header = h; }
  void Frame(const tools::FrameInfo& f) override { frames.push_back(f); }
  void Verdict(const tools::Summary& s) override { summary = s; }
  void Refused(const tools::Refusal& r) override { refusal = r; }
};

// Runs the analysis over the bytes in memory, without touching the host's file system. The name
// given to it is the one the player's messages will quote, so the expected texts contain ANIM.FLI.
Collected Analyse(const Bytes& file, uint16_t xmsFreeKb = 65535, bool writable = true) {
  Collected c;
  tools::MemorySource source(file, writable);
  tools::InspectOptions options;
  options.xmsFreeKb = xmsFreeKb;
  const bool fli = tools::Inspect(source, "ANIM.FLI", options, c);
  // The return value and the sink have to tell the same story: true exactly when no refusal was
  // reported. Each analysed file checks this, whatever else its test is about.
  EXPECT_EQ(fli, !c.refusal.has_value());
  return c;
}

// The expected end of one run, in the terms of an Outcome. The defaults describe a file that
// plays, and the unused fields stay at zero or empty because ExpectEnds compares all of them.
struct Ends {
  Kind kind = Kind::Plays;
  int code = 0;          // of a run-time error
  uint32_t frame = 0;    // 0: at start-up
  const char* message = "";
};
constexpr Ends kPlays{};
// The frame is the one being handled when the run stops, counted from 1, so Error(100, 3) expects
// two frames to have been shown before it.
constexpr Ends Error(int code, uint32_t frame) { return {Kind::RuntimeError, code, frame, ""}; }
constexpr Ends Says(const char* message, uint32_t frame = 0) { return {Kind::Message, 0, frame, message}; }

// A plain comparison of four fields. A verdict that plays must therefore also have code 0, frame 0
// and no message; leftovers from another kind of end would fail here.
void ExpectEnds(const Outcome& o, const Ends& e, const char* way) {
  EXPECT_EQ(o.kind, e.kind) << way << ": " << tools::Describe(o);
  EXPECT_EQ(o.code, e.code) << way << ": " << tools::Describe(o);
  EXPECT_EQ(o.frame, e.frame) << way << ": " << tools::Describe(o);
  EXPECT_EQ(o.message, e.message) << way;
}

// One row of the table: a file to make, and how it ends with XMS and from the disk. The file is
// made by a function, so it is built when its test runs and not while the table is being set up.
struct InspectCase {
  const char* what;
  std::function<Bytes()> make;
  Ends xms;
  Ends disk;
  // Runs after both verdicts have been compared, and may be left empty. For a refused file it must
  // not touch the summary, nor for an accepted one the refusal.
  std::function<void(const Collected&)> more = {};  // key fields of this case
  // The player wants more free than the block it asks for. A FileSize of 2049 bytes gives (2049 +
  // 1023) / 1024 = 3 KB, so 3 KB free is refused and 4 KB is enough. The default leaves no
  // shortage for files of this size.
  uint16_t xmsFreeKb = 65535;
  bool writable = true;  // false: a file with no write permission (0444)
};

// The listing explains the run: a run ends no further than one frame past the frames the listing
// could follow, and says why, naming that frame; from the disk it plays only a file that holds
// frame 1 and the whole pass.
void ExpectExplained(const Outcome& o, const Collected& c, bool fromXms, const char* way) {
  SCOPED_TRACE(std::string(way) + ": " + tools::Describe(o));
  if (o.kind == Kind::Plays) {
    EXPECT_EQ(o.reason, "");
    if (!fromXms) {
      // From the disk a missing frame cannot be read at all, so playing requires a full listing.
      // With XMS this is not demanded.
      EXPECT_EQ(c.summary->framesListed, c.summary->framesExpected);
    }
    return;
  }
  EXPECT_NE(o.reason, "");
  // This return also covers refused files. They end at start-up and have no summary, so it has to
  // come before the summary is required.
  if (o.frame == 0) return;
  ASSERT_TRUE(c.summary);
  // After a cut behind frame 2 the listing holds 2 frames and the run may stop at frame 3 at the
  // latest. A later frame would mean that the verdict knows of frames the listing never reached.
  EXPECT_LE(o.frame, c.summary->framesListed + 1);
  EXPECT_NE(o.reason.find("frame " + std::to_string(o.frame)), std::string::npos);
}

// GoogleTest finds this overload through the namespace of InspectCase and prints the case by its
// description; without it the parameter would be shown as raw bytes.
void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.what; }

// Has no state of its own. It only gives the table below a suite to be instantiated for.
class FliinfoTest : public ::testing::TestWithParam<InspectCase> {};

// The verdicts are checked twice, first against the table and then against real runs, so a wrong
// expectation and a wrong prediction show up separately. For the valid file framesExpected is 4
// (frames 1 to 3 and the ring frame), which puts Esc after frame 5. A refused file ends before any
// frame, so its limit of 3 is never reached.
TEST_P(FliinfoTest, VerdictIsWhatThePlayerDoes) {
  const InspectCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const Bytes file = c.make();
  const Collected got = Analyse(file, c.xmsFreeKb, c.writable);
  // A refusal carries a single outcome for the player, used for both ways: the file fails before
  // XMS or disk makes a difference.
  const Outcome xms = got.summary ? got.summary->xms : got.refusal->player;
  const Outcome disk = got.summary ? got.summary->disk : got.refusal->player;
  ExpectEnds(xms, c.xms, "XMS");
  ExpectEnds(disk, c.disk, "-D");
  ExpectExplained(xms, got, true, "XMS");
  ExpectExplained(disk, got, false, "-D");
  // The case's own checks come before the four player runs, so a wrong listing is reported next to
  // the verdicts it belongs to.
  if (c.more) c.more(got);

  // Frame 1, a whole pass and the first frame of the next: it loops. The player runs on the
  // host's own file system here, fliinfo on the file in memory.
  const int escAfter = got.summary ? static_cast<int>(got.summary->framesExpected) + 1 : 3;
  ExpectPlayerAgrees(xms, RunFliplay(file, true, false, c.xmsFreeKb, escAfter, c.writable), escAfter, "XMS");
  ExpectPlayerAgrees(disk, RunFliplay(file, false, false, c.xmsFreeKb, escAfter, c.writable), escAfter, "-D");
  // The verdicts for -S0 are held only by the summary. They matter where the header's speed is
  // itself the reason for the end: speed 505 stops both plain runs and neither of these.
  if (got.summary) {
    ExpectExplained(got.summary->xmsSpeedOption, got, true, "XMS -S0");
    ExpectExplained(got.summary->diskSpeedOption, got, false, "-D -S0");
    ExpectPlayerAgrees(got.summary->xmsSpeedOption, RunFliplay(file, true, true, c.xmsFreeKb, escAfter, c.writable),
                       escAfter, "XMS -S0");
    ExpectPlayerAgrees(got.summary->diskSpeedOption, RunFliplay(file, false, true, c.xmsFreeKb, escAfter, c.writable),
                       escAfter, "-D -S0");
  }
}

// Gathers the types over all frames, each once, so a test can compare the whole set and notice an
// extra type as well as a missing one.
std::set<uint16_t> TypesSeen(const Collected& c) {
  std::set<uint16_t> types;
  for (const auto& f : c.frames) {
    for (const auto& chunk : f.chunks) types.insert(chunk.type);
  }
  return types;
}

// True when the chunks fill their frames without anything to remark on. A pad byte is accepted, a
// size field that disagrees is not, and a single problem noted for a frame is enough for false.
// With no frames at all the answer is true, so tests check the number of frames separately.
bool AllExact(const Collected& c) {
  for (const auto& f : c.frames) {
    for (const auto& chunk : f.chunks) {
      if (chunk.fit != ChunkInfo::Fit::Exact && chunk.fit != ChunkInfo::Fit::Padded) return false;
    }
    if (!f.problems.empty()) return false;
  }
  return true;
}

// These texts are compared letter by letter with the player's screen, odd capitals and spacing
// included, so they must not be tidied up.
const char* const kNotEnoughXms = "ERRor! not enough XMS For the File";
const char* const kXmsError167 = "ERRor! XMS routine has reported error 167";
// The name is quoted in upper case, as the player holds it, although the command line says
// anim.fli.
const char* const kHeyDude = "Hey Dude !!! 'ANIM.FLI' is not a .FLI file .";
const char* const kCannotOpen = "ERRor! Can not open File 'ANIM.FLI'.";

// The KB of the XMS block the valid file's header asks for: its FileSize rounded up to KB.
uint16_t ValidFileKb() { return static_cast<uint16_t>((Valid().size() + 1023) / 1024); }

// In each row the XMS ending stands before the disk ending. They often differ for the same damage:
// the disk run fails on the bytes that are not there, while the XMS run reads zeros in their place
// and may fail one frame later or not at all. Neighbouring rows take the two sides of a limit,
// such as 65534 and 65535 bytes or speeds 504 and 505, so keep such pairs together when changing
// one.
INSTANTIATE_TEST_SUITE_P(
    WriterFiles, FliinfoTest,
    ::testing::Values(
        InspectCase{"valid", Valid, kPlays, kPlays,
                    [](const Collected& c) {
                      EXPECT_EQ(c.header->frameCount, 3);
                      EXPECT_EQ(c.header->width, 320);
                      EXPECT_EQ(c.header->height, 200);
                      EXPECT_EQ(c.header->speed, 5);
                      // One step of speed is 65 clock units, so speed 5 gives 5 x 65 = 325.
                      EXPECT_EQ(c.header->delayUnits, 325u);
                      // A unit is 256 ticks of the 1,193,182 Hz PC timer clock: 325 x 256 /
                      // 1,193,182 = 0.06973 s.
                      EXPECT_NEAR(c.header->delayMs, 69.73, 0.01);
                      ASSERT_EQ(c.frames.size(), 4u);
                      // The header counts 3 frames but the file holds 4: the ring frame leads from
                      // the last picture back to the first and is not counted.
                      EXPECT_TRUE(c.frames[3].ring);
                      // Frames follow each other without gaps, so frame 2 begins where the size of
                      // frame 1 ends, counted from the end of the file header.
                      EXPECT_EQ(c.frames[1].offset, 128 + c.frames[0].frameSize);
                      EXPECT_TRUE(AllExact(c));
                      EXPECT_TRUE(c.summary->notes.empty());
                    }},
        InspectCase{"one frame", [] { return tools::WriteAnimation(testing::MovingBar(1), 3); }, kPlays, kPlays,
                    [](const Collected& c) {
                      ASSERT_EQ(c.frames.size(), 2u);
                      EXPECT_TRUE(c.frames[1].ring);
                      // A ring frame is there even for a single picture. It consists of its
                      // 16-byte header alone, with no chunk behind it.
                      EXPECT_EQ(c.frames[1].frameSize, 16u) << "the ring frame of one picture changes nothing";
                    }},
        InspectCase{"frame count 0: the pass is frame 2 all the same",
                    [] {
                      Bytes file = tools::WriteAnimation(testing::MovingBar(1), 3);
                      // The frame count is the word at byte 6 of the file header. The frames stay
                      // as they were, so only the header claims that there are none.
                      Set16(file, 6, 0);
                      return file;
                    },
                    kPlays, kPlays, [](const Collected& c) { EXPECT_EQ(c.summary->framesExpected, 2u); }},
        InspectCase{"every chunk type", EveryChunkType, kPlays, kPlays,
                    [](const Collected& c) {
                      // The set is compared whole. It shows that the file really covers all five
                      // chunk types, which the case would otherwise only claim by its name.
                      EXPECT_EQ(TypesSeen(c), (std::set<uint16_t>{11, 12, 13, 15, 16}));
                      EXPECT_TRUE(AllExact(c));
                    }},
        InspectCase{"palette changes", PaletteChanges, kPlays, kPlays,
                    [](const Collected& c) {
                      ASSERT_EQ(c.frames.size(), 4u);
                      // 2 bytes of packet count, 2 of skip and count, and ten entries of 3 bytes.
                      // The wrap past entry 255 does not shorten what is stored.
                      EXPECT_EQ(c.frames[2].chunks.at(0).payloadBytes, 2 + 2 + 30);
                      // The whole palette: 256 entries of 3 bytes behind the same 4 bytes.
                      EXPECT_EQ(c.frames[3].chunks.at(0).payloadBytes, 2 + 2 + 768);
                      EXPECT_TRUE(AllExact(c));
                    }},
        InspectCase{"cut at 128: frame 1's header is missing", [] { return Cut(Valid(), 128); }, Error(201, 1),
                    Error(100, 1),
                    [](const Collected& c) {
                      // Nothing follows the file header, so the listing is empty and the note
                      // counts 0 frames. Both runs end at frame 1, with different errors because
                      // only the disk run notices that the file is over.
                      EXPECT_TRUE(c.frames.empty());
                      ASSERT_FALSE(c.summary->notes.empty());
                      EXPECT_NE(c.summary->notes[0].find("ends after frame 0"), std::string::npos);
                    }},
        InspectCase{"cut inside frame 1's header", [] { return Cut(Valid(), 128 + 8); }, Error(201, 2), Error(100, 1),
                    [](const Collected& c) {
                      ASSERT_EQ(c.frames.size(), 1u);
                      // Half of the 16-byte frame header is left. Its size and chunk count lie in
                      // these 8 bytes, so with XMS frame 1 still gets through and the run ends at
                      // frame 2, while the disk read of the header already fails.
                      EXPECT_EQ(c.frames[0].bytesInFile, 8u);
                    }},
        InspectCase{"cut inside frame 1's chunk data", [] { return Cut(Valid(), 128 + 16 + 1000); }, Error(201, 2),
                    Error(100, 1),
                    [](const Collected& c) {
                      ASSERT_EQ(c.frames.size(), 1u);
                      // The listing decodes only what the file holds, so its decoder stops inside
                      // frame 1, although with XMS the player gets past that frame and ends at the
                      // next.
                      EXPECT_TRUE(c.frames[0].decoderStops);
                      EXPECT_EQ(c.summary->malformedFrameCount, 1u);
                    }},
        InspectCase{"cut after frame 2", [] { return Cut(Valid(), FrameStarts(Valid())[2]); }, Error(201, 3),
                    Error(100, 3), [](const Collected& c) { EXPECT_EQ(c.frames.size(), 2u); }},
        InspectCase{"cut inside the ring frame's data: with XMS the rest reads as zeros",
                    [] { return Cut(Valid(), FrameStarts(Valid())[3] + 20); }, kPlays, Error(100, 4),
                    [](const Collected& c) {
                      // The cut leaves the ring frame's header and 4 bytes of its chunk data. The
                      // XMS run plays, so there is no reason to give, and the remark about the
                      // missing bytes goes into the note instead.
                      EXPECT_NE(c.summary->xms.note.find("frame 4's chunk data runs past the end of the file"),
                                std::string::npos)
                          << c.summary->xms.note;
                    }},
        InspectCase{"chunk data of 65534 bytes fits the frame buffer", [] { return WithBigFrame(65534 - 6); }, kPlays,
                    kPlays,
                    [](const Collected& c) {
                      // FrameSize includes the 16-byte frame header while the buffer limit is on
                      // the chunk data alone. The size here therefore exceeds 65535 although the
                      // frame fits.
                      EXPECT_EQ(c.frames.at(1).frameSize, 65534u + 16);
                      EXPECT_EQ(c.summary->unknownTypes.at(99), 1u);
                    }},
        InspectCase{"chunk data of 65535 bytes", [] { return WithBigFrame(65535 - 6); }, Error(201, 2), Error(201, 2),
                    [](const Collected& c) { EXPECT_FALSE(c.frames.at(1).chunksExamined); }},
        InspectCase{"chunk data of 70000 bytes", [] { return WithBigFrame(70000 - 6); }, Error(201, 2), Error(201, 2)},
        InspectCase{"FrameSize of 2^31 overflows as it is assembled",
                    [] { return Changed([](Bytes& f, std::size_t at) { Set32(f, at, 0x80000000u); }); }, Error(215, 2),
                    Error(215, 2)},
        InspectCase{"frame 1's FrameSize puts frame 2 past 2^31",
                    [] { return Changed([](Bytes& f, std::size_t at) { Set32(f, at, 0x7FFFFFF0u); }, 1); },
                    Error(215, 1), Error(215, 1)},
        InspectCase{"FrameSize below 16", [] { return Changed([](Bytes& f, std::size_t at) { Set32(f, at, 15); }); },
                    Error(201, 2), Error(201, 2),
                    [](const Collected& c) { EXPECT_EQ(c.frames.size(), 2u) << "the frames after it cannot be found"; }},
        InspectCase{"ChunkCount of 32768 or more",
                    [] { return Changed([](Bytes& f, std::size_t at) { Set16(f, at + 6, 40000); }); }, Error(215, 2),
                    Error(215, 2)},
        InspectCase{"bad mark", [] { return Changed([](Bytes& f, std::size_t) { std::swap(f[4], f[5]); }); },
                    Says(kHeyDude), Says(kHeyDude),
                    [](const Collected& c) {
                      // The two mark bytes were exchanged, so the reason has to show them in file
                      // order, AFh before 11h, and not as the 16-bit number, which would look the
                      // other way round.
                      ASSERT_TRUE(c.refusal);
                      EXPECT_NE(c.refusal->reason.find("AFh 11h"), std::string::npos) << c.refusal->reason;
                    }},
        InspectCase{"short header", [] { return Cut(Valid(), 100); }, Error(100, 0), Error(100, 0),
                    [](const Collected& c) { EXPECT_TRUE(c.refusal); }},
        InspectCase{"huge frame count",
                    [] { return Changed([](Bytes& f, std::size_t) { Set16(f, 6, 40000); }); }, Error(215, 0),
                    Error(215, 0),
                    [](const Collected& c) {
                      EXPECT_EQ(c.frames.size(), 4u) << "the frames the file has";
                      // One more than the header's count, for the ring frame. The sum is kept in
                      // more than 16 signed bits, and the listing still stops at the frames that
                      // exist.
                      EXPECT_EQ(c.summary->framesExpected, 40001u);
                    }},
        InspectCase{"speed 505", [] { return Changed([](Bytes& f, std::size_t) { Set16(f, 16, 505); }); },
                    Error(215, 0), Error(215, 0),
                    [](const Collected& c) {
                      // The speed option takes the place of the header's speed, so the product
                      // that is too large is not needed: 505 x 65 = 32825 exceeds 32767, whereas
                      // 504 x 65 = 32760 just fits.
                      EXPECT_EQ(c.summary->xmsSpeedOption.kind, Kind::Plays);
                      EXPECT_EQ(c.summary->diskSpeedOption.kind, Kind::Plays);
                    }},
        InspectCase{"speed 504", [] { return Changed([](Bytes& f, std::size_t) { Set16(f, 16, 504); }); }, kPlays,
                    kPlays, [](const Collected& c) { EXPECT_EQ(c.header->delayUnits, 32760u); }},
        InspectCase{"padded", [] { return OddPayloads(true); }, kPlays, kPlays,
                    [](const Collected& c) {
                      // Whether a file is padded is told from its odd payloads alone, and this
                      // file has four of them: one in frame 1, two in frame 2 and one in the ring
                      // frame.
                      EXPECT_EQ(c.summary->padding, tools::Padding::Even);
                      EXPECT_EQ(c.summary->paddedChunks, 4u);
                      EXPECT_EQ(c.frames.at(1).chunks.at(1).fit, ChunkInfo::Fit::Padded);
                      // Counted from the start of the frame's chunk data: 6 bytes of chunk header
                      // come before these 8.
                      EXPECT_EQ(c.frames.at(1).chunks.at(1).offset, 14u) << "7 bytes of payload and the pad";
                    }},
        InspectCase{"unpadded", [] { return OddPayloads(false); }, kPlays, kPlays,
                    [](const Collected& c) {
                      EXPECT_EQ(c.summary->padding, tools::Padding::None);
                      EXPECT_EQ(c.summary->unpaddedOddChunks, 4u);
                      // 6 bytes of chunk header and 7 of payload. Without the pad the second chunk
                      // begins at an odd offset, and the reader has to find it there.
                      EXPECT_EQ(c.frames.at(1).chunks.at(1).offset, 13u);
                      EXPECT_TRUE(AllExact(c));
                    }},
        InspectCase{"a size field that disagrees with its payload",
                    [] {
                      const tools::Picture a = Pic(0);
                      return tools::AnimationFile(
                          {tools::Frame({tools::BrunChunk(a.pixels)}),
                           tools::Frame({tools::ChunkWithSize(tools::kColorType, 100, tools::ColorPayload({Packet(0, 2, 1)}))}),
                           tools::Frame({})},
                          2, 5);
                    },
                    kPlays, kPlays,
                    [](const Collected& c) {
                      // The size field says 100, but the palette data ends after 2 + 2 + 2 x 3 =
                      // 10 bytes. For a type with a known layout the payload is measured by
                      // decoding it, so the wrong field is reported and the file plays on.
                      EXPECT_EQ(c.frames.at(1).chunks.at(0).fit, ChunkInfo::Fit::SizeDisagrees);
                      EXPECT_EQ(c.frames.at(1).chunks.at(0).payloadBytes, 10);
                      EXPECT_EQ(c.summary->sizeDisagreements, 1u);
                    }},
        InspectCase{"a chunk type without a layout",
                    [] {
                      // An unknown type comes first in frame 1 so that the picture behind it can
                      // only be found by stepping over it. Its size field is the only guide, since
                      // there is no layout to decode.
                      const tools::Picture a = Pic(0);
                      return tools::AnimationFile({tools::Frame({tools::Chunk(7, Bytes(9, 1)), tools::BrunChunk(a.pixels)}),
                                                   tools::Frame({tools::Chunk(7, Bytes(4, 2), false)}), tools::Frame({})},
                                                  2, 5);
                    },
                    kPlays, kPlays,
                    [](const Collected& c) {
                      // Counted for the whole file, one in frame 1 and one in frame 2.
                      EXPECT_EQ(c.summary->unknownTypes.at(7), 2u);
                      EXPECT_EQ(c.frames.at(0).chunks.at(1).type, tools::kBrunType) << "skipped by its size field";
                    }},
        InspectCase{"frame 1 of 16 bytes that claims chunks",
                    [] { return tools::AnimationFile({tools::FrameWithCount({}, 3), tools::Frame({})}, 1, 5); }, kPlays,
                    kPlays,
                    [](const Collected& c) {
                      // The frame has no chunk data although its count says 3. The listing notes
                      // this as one problem, not as one for each chunk, and the player goes on
                      // regardless.
                      EXPECT_TRUE(c.frames.at(0).decoderStops);
                      EXPECT_EQ(c.frames.at(0).problems.size(), 1u);
                    }},
        InspectCase{"FileSize 0: the XMS block is too small for the upload",
                    [] { return Changed([](Bytes& f, std::size_t) { Set32(f, 0, 0); }); }, Says(kXmsError167), kPlays},
        InspectCase{"FileSize of 2^31 overflows with XMS only",
                    [] { return Changed([](Bytes& f, std::size_t) { Set32(f, 0, 0x80000000u); }); }, Error(215, 0),
                    kPlays},
        InspectCase{"a file larger than the XMS free", Valid, Says(kNotEnoughXms), kPlays, {}, 64},
        InspectCase{"an odd read that ends at the end of the XMS block", OddReadAtTheBlockEnd, Says(kXmsError167, 2),
                    kPlays, [](const Collected& c) { EXPECT_EQ(c.summary->padding, tools::Padding::None); }},
        InspectCase{"a file without write permission (0444): DOS opens it for reading and writing", Valid,
                    Says(kCannotOpen), Says(kCannotOpen),
                    [](const Collected& c) {
                      // The missing permission matters to the player only. The analysis needs to
                      // read the file and nothing more, so the listing is complete.
                      EXPECT_EQ(c.frames.size(), 4u) << "the listing is there all the same";
                      EXPECT_NE(c.summary->xms.reason.find("read-only for DOS"), std::string::npos);
                    },
                    65535, false},
        InspectCase{"a file without write permission that is not an FLI file either",
                    [] { return Changed([](Bytes& f, std::size_t) { f[4] = 0; }); }, Says(kCannotOpen),
                    Says(kCannotOpen), [](const Collected& c) { EXPECT_TRUE(c.refusal); }, 65535, false},
        InspectCase{"XMS free exactly the block the header asks for is not more than it", Valid, Says(kNotEnoughXms),
                    kPlays, {}, ValidFileKb()},
        InspectCase{"XMS free one KB more than the block plays", Valid, kPlays, kPlays, {},
                    static_cast<uint16_t>(ValidFileKb() + 1)},
        InspectCase{"a 16-byte later frame with ChunkCount 8000h: its count is not read",
                    [] {
                      // The companion of the next case: both have a 16-byte frame with the same
                      // chunk count, which would overflow a signed 16-bit number. It ends the run
                      // only in frame 1, so the position of the frame decides and not the value.
                      const tools::Picture a = Pic(0);
                      return tools::AnimationFile({tools::Frame({tools::BrunChunk(a.pixels)}),
                                                   tools::FrameWithCount({}, 0x8000), tools::Frame({})},
                                                  2, 5);
                    },
                    kPlays, kPlays,
                    [](const Collected& c) {
                      ASSERT_EQ(c.frames.size(), 3u);
                      EXPECT_EQ(c.frames[1].frameSize, 16u);
                      // The listing shows the field as stored, unsigned, even where the player
                      // does not use it.
                      EXPECT_EQ(c.frames[1].chunkCount, 0x8000);
                    }},
        InspectCase{"frame 1 of 16 bytes with ChunkCount 8000h: frame 1's count is read",
                    [] { return tools::AnimationFile({tools::FrameWithCount({}, 0x8000), tools::Frame({})}, 1, 5); },
                    Error(215, 1), Error(215, 1)}));

// A file cut at every length never disagrees with the player about where and how it ends.
TEST(Fliinfo, CutAtEveryLengthOfASmallFile) {
  // The file is kept small on purpose, with no picture in it, because each length costs two runs
  // of the player. It is 128 + 29 + 42 + 16 + 29 = 244 bytes long: the file header, a frame with
  // one 13-byte chunk, one with two, an empty one and the ring frame.
  const auto odd = [](uint8_t seed) { return tools::Chunk(tools::kColorType, tools::ColorPayload({Packet(3, 1, seed)}), false); };
  const Bytes whole = tools::AnimationFile(
      {tools::Frame({odd(1)}), tools::Frame({odd(2), odd(3)}), tools::Frame({}), tools::Frame({odd(4)})}, 3, 5);
  // The whole file is left out, so each file tried lacks at least its last byte. Lengths below 128
  // are refused for their short header; the rest get as far as a listing.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    const Bytes file = Cut(whole, length);
    const Collected got = Analyse(file);
    const Outcome xms = got.summary ? got.summary->xms : got.refusal->player;
    const Outcome disk = got.summary ? got.summary->disk : got.refusal->player;
    // From the disk a missing byte is always noticed by the end of the first pass. The same is not
    // demanded with XMS, where a cut in the last frame's data may still play.
    EXPECT_NE(disk.kind, Kind::Plays);
    const int escAfter = got.summary ? static_cast<int>(got.summary->framesExpected) + 1 : 3;
    ExpectPlayerAgrees(xms, RunFliplay(file, true, false, 65535, escAfter), escAfter, "XMS");
    ExpectPlayerAgrees(disk, RunFliplay(file, false, false, 65535, escAfter), escAfter, "-D");
  }
}

// fliinfo names the file as the player does: the player's own FileName rule, for the file's
// own name, not the folders on its path.
TEST(Fliinfo, FileNameIsWhatThePlayerHolds) {
  EXPECT_EQ(player::FileNameOf("anim.fli").View(), "ANIM.FLI");
  EXPECT_EQ(player::FileNameOf("intro").View(), "INTRO.FLI");
  // Names are held in 13 characters. The extension is added first and the result is cut after it:
  // ABCDEFGHIJK.FLI has 15 characters and loses the last two.
  EXPECT_EQ(player::FileNameOf("abcdefghijk").View(), "ABCDEFGHIJK.F");
  // A name that is too long is cut even if this takes the extension away completely.
  EXPECT_EQ(player::FileNameOf("a-very-long-name.fli").View(), "A-VERY-LONG-N");

  Collected c;
  const Bytes notFli = Changed([](Bytes& f, std::size_t) { f[4] = 0; });
  tools::MemorySource source(notFli);
  // The folder contains spaces and must not appear in the message. Only the last part of the path
  // is put through the player's rule.
  EXPECT_FALSE(tools::Inspect(source, "dir with space/anim.fli", {}, c));
  ASSERT_TRUE(c.refusal);
  EXPECT_EQ(c.refusal->player.message, "Hey Dude !!! 'ANIM.FLI' is not a .FLI file .");
}

// A frame limit bounds the runs: Esc comes after it, and the verdict says the pass was not played
// to its end.
TEST(Fliinfo, AFrameLimitStrikesEscEarly) {
  Collected c;
  const Bytes file = Valid();
  tools::MemorySource source(file);
  tools::InspectOptions options;
  // Fewer than the 4 frames of the pass, so Esc comes before the ring frame has been seen.
  options.framesAtMost = 2;
  ASSERT_TRUE(tools::Inspect(source, "ANIM.FLI", options, c));
  // Stopping early is not a failure. The kind stays Plays, and only the note tells that the end of
  // the pass was not reached.
  EXPECT_EQ(c.summary->xms.kind, Kind::Plays);
  EXPECT_EQ(c.summary->xms.framesPlayed, 2u);
  EXPECT_NE(c.summary->xms.note.find("Esc was struck after frame 2, before the pass's end"), std::string::npos)
      << c.summary->xms.note;
  const Collected whole = Analyse(file);
  // Without a limit the run goes one frame beyond the pass, 4 + 1 = 5 for this file, which proves
  // that it loops; then there is nothing to note.
  EXPECT_EQ(whole.summary->xms.framesPlayed, whole.summary->framesExpected + 1);
  EXPECT_EQ(whole.summary->xms.note, "");
}

TEST(Fliinfo, JsonStringsAreValidUtf8) {
  EXPECT_EQ(tools::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
  EXPECT_EQ(tools::JsonString("Zo\xC3\xAB.fli"), "\"Zo\xC3\xAB.fli\"");
  // FFh can never begin a character and C3h lacks its second byte. Each becomes one replacement
  // character, so a file name in another encoding cannot spoil the line.
  EXPECT_EQ(tools::JsonString("bad\xFF\xC3"), "\"bad\\ufffd\\ufffd\"");
  // C0h AFh would be a slash in two bytes, a form that UTF-8 forbids, so both bytes are replaced.
  EXPECT_EQ(tools::JsonString("\xC0\xAF"), "\"\\ufffd\\ufffd\"") << "an overlong form";
}

// --- The command --------------------------------------------------------------------------------

struct Ran {
  int status;
  std::string out, err;
};

// Runs the built command, whose path comes in as a macro, and waits for it. Standard output and
// standard error are kept apart because the tests check which of them a message goes to.
Ran Fliinfo(const std::vector<std::string>& args) {
  const auto r = testing::RunProcess(FLIINFO_BINARY, args);
  return {r.exitStatus, r.out, r.err};
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search continues one character after a match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FliinfoBinary, ListsEachFileAndGoesOnAfterOneItCannotTake) {
  testing::TempDir dir;
  const auto good = dir.Write("long name with spaces \xC3\xA9t\xC3\xA9.fli", Valid());
  const auto cut = dir.Write("CUT.FLI", Cut(Valid(), FrameStarts(Valid())[2]));
  const auto notFli = dir.Write("NOTFLI.FLI", Changed([](Bytes& f, std::size_t) { f[4] = 0; }));
  const std::string missing = (dir.Path() / "missing.fli").string();

  // One file at a time: several at once get a line each.
  Ran text{0, "", ""};
  for (const std::string& file : {good.string(), missing, notFli.string(), cut.string()}) {
    const Ran one = Fliinfo({file});
    // The four runs are treated as one, and the highest status stands for them: a single file that
    // cannot be taken is enough to make it 1.
    text.status = std::max(text.status, one.status);
    text.out += one.out;
    text.err += one.err;
  }
  // The 1 comes from the missing file and the one without the mark. The cut file alone gives 0, as
  // is checked at the end.
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find(good.string() + ": "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  header: size " + std::to_string(Valid().size()) +
                          ", frames 3, 320 x 200, speed 5 = 325 clock units = 69.7 ms a frame\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  frame 1 at 128: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("(ring frame)\n"), std::string::npos) << text.out;
  // When both ways end alike they share a single line; the cut file below gets one for each, since
  // its errors differ.
  EXPECT_NE(text.out.find("  player with XMS and with -D: plays\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  player with XMS: Runtime error 201 at frame 3: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  player with -D: Runtime error 100 at frame 3: "), std::string::npos) << text.out;
  // In the text listing complaints go to standard error with the program's name in front, so the
  // listing can be piped elsewhere without them.
  EXPECT_NE(text.err.find("fliinfo: " + missing + ": cannot open: "), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("fliinfo: " + notFli.string() + ": not an FLI file: the mark at bytes 4 and 5 is 00h AFh"),
            std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("Hey Dude !!! 'NOTFLI.FLI' is not a .FLI file ."), std::string::npos) << text.err;

  Ran json = Fliinfo({"--json", good.string()});
  const Ran jsonMissing = Fliinfo({"--json", missing});
  json.out += jsonMissing.out;
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(jsonMissing.status, 1);
  // One header, four frames with the ring frame among them, one summary, and one error object for
  // the missing file: 7 lines.
  EXPECT_EQ(Count(json.out, "\n"), 1 + 4 + 1 + 1) << json.out;
  EXPECT_TRUE(json.out.starts_with("{\"type\":\"header\",\"file\":\"" + good.string() + "\",\"bytes\":" +
                                   std::to_string(Valid().size()) + ",\"size\":"))
      << json.out;
  EXPECT_EQ(Count(json.out, "{\"type\":\"frame\","), 4);
  EXPECT_NE(json.out.find("\"xms\":{\"result\":\"plays\",\"exitStatus\":0,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"type\":\"error\",\"file\":\"" + missing + "\",\"error\":\"cannot open: "),
            std::string::npos)
      << json.out;
  // With --json even a file that cannot be opened is reported as an object on standard output, so
  // a reader of the JSON needs no second stream.
  EXPECT_EQ(json.err + jsonMissing.err, "");

  EXPECT_EQ(Fliinfo({good.string()}).status, 0);
  EXPECT_EQ(Fliinfo({cut.string()}).status, 0) << "a file the player stops on is still an FLI file";
}

// chmod 444: the player cannot open the file for reading and writing, and fliinfo says so.
TEST(FliinfoBinary, AFileWithoutWritePermissionGetsTheOpenMessage) {
  testing::TempDir dir;
  const auto file = dir.Write("RO.FLI", Valid());
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  const Ran r = Fliinfo({file.string()});
  // Being unable to play the file is a finding and not a failure of fliinfo, which could read it,
  // so the status is 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  player with XMS and with -D: \"ERRor! Can not open File 'RO.FLI'.\" at start-up"),
            std::string::npos)
      << r.out;
}

TEST(FliinfoBinary, CommandLine) {
  const Ran help = Fliinfo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: fliinfo ")) << help.out;
  const Ran version = Fliinfo({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("fliinfo ")) << version.out;
  // The first element spells out its type because the element type of a braced list cannot be
  // deduced from nested braces. The lists cover no file at all, an unknown option, an XMS size one
  // above 65535, an empty size, and options that are left without a file, also behind a lone --.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--frobnicate", "a.fli"}, {"--xms=65536", "a.fli"}, {"--xms=", "a.fli"}, {"--json"},
        {"-r"}, {"--check"}, {"--summary", "--"}}) {
    const Ran r = Fliinfo(args);
    // 64 is the conventional exit status for wrong usage, distinct from the 1 given for a file
    // that cannot be taken.
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("usage: fliinfo"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  testing::TempDir dir;
  // A folder stands for its animations: none here.
  const Ran directory = Fliinfo({dir.Path().string()});
  // An empty folder is not an error. The total is still printed, with zeros, so scripts always
  // have a last line to read.
  EXPECT_EQ(directory.status, 0) << directory.err;
  EXPECT_EQ(directory.out, "total: 0 files, 0 bytes, 0 frames, 0.00 s for a pass of each; 0 play, 0 do not\n");
  EXPECT_EQ(directory.err, "");
  // After --, -r is a file too.
  const auto dashR = testing::RunProcess(FLIINFO_BINARY, {"--", "-r"}, dir.Path());
  // The folder contains no such file, so "cannot open" is the proof that -r was taken as a name.
  // As an option it would have led to the usage text.
  EXPECT_EQ(dashR.exitStatus, 1);
  EXPECT_TRUE(dashR.err.starts_with("fliinfo: -r: cannot open: ")) << dashR.err;
  // After --, a name that starts with -- is a file.
  const auto dashed = dir.Write("--json", Valid());
  const auto r = testing::RunProcess(FLIINFO_BINARY, {"--", "--json"}, dir.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("--json: ")) << r.out;
}

// --- Many files: a line a file, JSON read back, --check --------------------------------------

// One JSON object's members: strings decoded, other values as their text (a nested object or
// array as it stands, to be read again). Null when the text is not one JSON object.
using JsonObject = std::map<std::string, std::string>;

// A strict reader for one line of the tool's output. It goes through the text once, from left to
// right, and a reader is therefore good for a single call of Object. It only views the text, which
// must outlive it; the members it returns are strings of their own. After a failure the position
// means nothing, and callers give up at once.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonObject> Object() {
    JsonObject members;
    Space();
    if (!Eat('{')) return std::nullopt;
    Space();
    if (!Eat('}')) {
      do {
        std::string key, value;
        Space();
        if (!String(key)) return std::nullopt;
        Space();
        if (!Eat(':')) return std::nullopt;
        Space();
        // Remembers where the value begins, so that a value other than a string can be copied out
        // as written. In {"b":[1,2]} the value starts at 5 and Skip leaves the position at 10,
        // which makes the text [1,2].
        const std::size_t start = at_;
        if (Peek() == '"') {
          if (!String(value)) return std::nullopt;
        } else {
          if (!Skip()) return std::nullopt;
          value = std::string(text_.substr(start, at_ - start));
        }
        // A repeated key fails the whole object. Keeping one of the two would hide a mistake in
        // the output under test.
        if (!members.emplace(key, value).second) return std::nullopt;
        Space();
      } while (Eat(','));
      // After a comma the loop insists on another key, so a trailing comma such as {"a":1,} fails
      // at the key and never gets here.
      if (!Eat('}')) return std::nullopt;
    }
    Space();
    // Only white space may follow. This rejects a second object on the same line and any stray
    // text behind the first.
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  // The end of the text reads as a zero character, which none of the callers asks for. Eat and
  // Space thus stop there without bounds checks of their own.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  void Space() {
    while (Peek() == ' ' || Peek() == '\n' || Peek() == '\t' || Peek() == '\r') ++at_;
  }
  // Reads a quoted string and decodes its escapes to UTF-8 in `out`. It is used for keys and for
  // values, and also when the result is thrown away, so strings inside skipped values are checked
  // just as strictly.
  bool String(std::string& out) {
    out.clear();
    if (!Eat('"')) return false;
    // Compares with the size and not with Peek, so a zero byte inside a string is not taken for
    // the end of the text but reaches the check for control characters.
    while (at_ < text_.size() && text_[at_] != '"') {
      const char c = text_[at_++];
      // JSON does not allow raw control characters in strings. A newline that the tool forgot to
      // escape fails here. The cast is needed because a plain char may be signed, and the bytes of
      // é would then count as below 20h.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character gives zero here and falls through to the default case,
      // which rejects it.
      const char e = Peek();
      ++at_;
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          // The u has been passed, so the position is at most the size and the subtraction cannot
          // wrap. Four digits must follow.
          if (text_.size() - at_ < 4) return false;
          const unsigned code = std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16);
          at_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    // The loop also ends when the text runs out. Then there is no quote to eat, and an unclosed
    // string is reported as an error.
    return Eat('"');
  }
  // Passes over one value of any kind.
  bool Skip() {
    // Nested objects and arrays are passed over by calling this again for each of their values. It
    // checks their form but keeps nothing; repeated keys inside them are noticed only when that
    // text is given to a reader of its own.
    Space();
    const char c = Peek();
    if (c == '"') {
      std::string ignored;
      return String(ignored);
    }
    if (c == '{' || c == '[') {
      ++at_;
      const char close = c == '{' ? '}' : ']';
      Space();
      // An empty object or array must be dealt with before the loop, which expects at least one
      // value.
      if (Eat(close)) return true;
      do {
        Space();
        if (c == '{') {
          std::string key;
          if (!String(key)) return false;
          Space();
          if (!Eat(':')) return false;
        }
        if (!Skip()) return false;
        Space();
      } while (Eat(','));
      return Eat(close);
    }
    for (const std::string_view word : {"true", "false", "null"}) {
      // Compares only the beginning. Letters that follow directly are left for the caller, which
      // finds neither a comma nor a closing bracket there and fails.
      if (text_.substr(at_).starts_with(word)) {
        at_ += word.size();
        return true;
      }
    }
    const std::size_t start = at_;
    Eat('-');
    while (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '.' || Peek() == 'e' || Peek() == 'E' ||
           Peek() == '+' || Peek() == '-') {
      ++at_;
    }
    // A number is the run of characters just passed, and it counts only if it ends in a digit:
    // -2.5e3 is taken, a lone minus is not. An unknown word such as tru moves nothing and is
    // rejected here too.
    return at_ > start && std::isdigit(static_cast<unsigned char>(text_[at_ - 1]));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// On failure it notes the line and returns an empty object, so the test goes on. Looking up a
// member then yields an empty string, and the comparisons fail by themselves instead of crashing.
JsonObject ParseObject(const std::string& line) {
  const auto object = JsonReader(line).Object();
  EXPECT_TRUE(object.has_value()) << "not one JSON object: " << line;
  return object.value_or(JsonObject{});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the end of the text does not produce an empty last line, so the number of lines
  // is the number of lines printed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FliinfoBinary, JsonReaderTakesJsonOnly) {
  const auto object = JsonReader(R"({"a":"x\"y\u00e9","b":[1,{"c":null}],"d":-2.5e3,"e":true})").Object();
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("a"), "x\"y\xC3\xA9");
  EXPECT_EQ(object->at("b"), R"([1,{"c":null}])");
  EXPECT_EQ(object->at("d"), "-2.5e3");
  EXPECT_EQ(object->at("e"), "true");
  // Each text has one defect, from an empty input to a raw newline in a string. The reader judges
  // the tool's output in the tests below, so it must not be lenient itself.
  for (const char* bad : {"", "{", R"({"a":1,})", R"({"a":1}x)", R"({"a":tru})", R"({"a":"b)", R"({a:1})",
                          R"({"a":1,"a":2})", "{\"a\":\"\n\"}"}) {
    EXPECT_FALSE(JsonReader(bad).Object().has_value()) << bad;
  }
}

// A file that plays: frame 1, two frames and the ring frame at speed 5, 3 x 325 = 975 clock
// units a pass, 975 x 256 / 1,193,182 Hz = 209.2 ms.
constexpr const char* kValidFacts = ", 3 frames, speed 5, 0.21 s a pass: ";

// Several files, a folder (its animations found by their marks: not the .fli file of text, but
// the animation without an extension) and -r: a line a file and a total, as text and as JSON.
TEST(FliinfoBinary, ALineAFileForManyFilesAndFolders) {
  testing::TempDir dir;
  const Bytes valid = Valid();
  // Cut before frame 3, so the file has only 2 frames, yet its line still says 3 frames and 0.21
  // s: these facts come from the header and not from what is left of the file.
  const Bytes cut = Cut(valid, FrameStarts(valid)[2]);
  const std::string root = dir.Path().string();
  dir.Write("good.fli", valid);
  dir.Write("noext", valid);
  dir.Write("cut.FLI", cut);
  dir.Write("text.fli", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  dir.Write("sub/deep", valid);
  dir.Write("sub/notes.txt", Bytes(200, 'x'));
  // Neither a pipe nor a link back up the tree holds the walk: one is not a file, the other is
  // not entered.
  ASSERT_EQ(::mkfifo((dir.Path() / "pipe.fli").c_str(), 0644), 0);
  std::filesystem::create_directory_symlink(dir.Path(), dir.Path() / "sub" / "up");
  const std::string size = std::to_string(valid.size()) + " bytes";
  const std::string goodLine = root + "/good.fli: " + size + kValidFacts + "plays";
  const std::string cutStart = root + "/cut.FLI: " + std::to_string(cut.size()) + " bytes" + kValidFacts +
                               "Runtime error 201 at frame 3: ";

  const Ran folder = Fliinfo({root});
  EXPECT_EQ(folder.status, 0) << "every file found is an FLI file";
  EXPECT_EQ(folder.err, "");
  std::vector<std::string> lines = Lines(folder.out);
  // Three animations and the total. The file under sub is absent because folders are entered only
  // with -r. The lines come in the order of the names, which the indexes below depend on.
  ASSERT_EQ(lines.size(), 4u) << folder.out;
  EXPECT_TRUE(lines[0].starts_with(cutStart)) << lines[0];
  EXPECT_NE(lines[0].find("; with -D: Runtime error 100 at frame 3: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], goodLine);
  EXPECT_EQ(lines[2], root + "/noext: " + size + kValidFacts + "plays");
  // The cut file counts in full, 3 x 3 = 9 frames and 3 x 0.2092 = 0.63 s, though it does not
  // play.
  EXPECT_EQ(lines[3], "total: 3 files, " + std::to_string(2 * valid.size() + cut.size()) +
                          " bytes, 9 frames, 0.63 s for a pass of each; 2 play, 1 does not");

  const Ran recursive = Fliinfo({"-r", root});
  EXPECT_EQ(recursive.status, 0);
  lines = Lines(recursive.out);
  ASSERT_EQ(lines.size(), 5u) << recursive.out;
  EXPECT_EQ(lines[3], root + "/sub/deep: " + size + kValidFacts + "plays");
  EXPECT_EQ(lines[4], "total: 4 files, " + std::to_string(3 * valid.size() + cut.size()) +
                          " bytes, 12 frames, 0.84 s for a pass of each; 3 play, 1 does not");

  // Files named on the command line are each listed, an animation or not.
  const Ran named = Fliinfo({root + "/good.fli", root + "/text.fli", root + "/missing.fli"});
  EXPECT_EQ(named.status, 1) << "text.fli is not an FLI file";
  // With several files the failures become lines of the same list, in their place, and standard
  // error stays empty. With a single file they would have gone there.
  EXPECT_EQ(named.err, "");
  // The total counts the missing file among the 3 files and among those that do not play, but it
  // has no bytes, frames or time to add. The verbs follow the numbers: 1 plays, 2 do not.
  EXPECT_EQ(named.out, goodLine + "\n" + root +
                           "/text.fli: 6 bytes: not an FLI file: 6 bytes, shorter than the 128-byte header; fliplay: "
                           "Runtime error 100 at start-up: 6 bytes, fewer than the 128-byte header\n" +
                           root + "/missing.fli: cannot open: No such file or directory\n"
                           "total: 3 files, " + std::to_string(valid.size() + 6) +
                           " bytes, 3 frames, 0.21 s for a pass of each; 1 plays, 2 do not\n");
  const Ran one = Fliinfo({"--summary", root + "/good.fli"});
  EXPECT_EQ(one.status, 0);
  // --summary gives a single file the same short form as many files, total included.
  EXPECT_EQ(one.out, goodLine + "\ntotal: 1 file, " + size + ", 3 frames, 0.21 s for a pass of each; 1 plays, 0 do not\n");

  const Ran json = Fliinfo({"--json", "-r", root});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 5u) << json.out;
  const std::vector<std::string> names = {"/cut.FLI", "/good.fli", "/noext", "/sub/deep"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Not const, because looking up a member with brackets may insert an empty one.
    JsonObject file = ParseObject(lines[i]);
    const bool isCut = i == 0;
    EXPECT_EQ(file["type"], "file");
    EXPECT_EQ(file["file"], root + names[i]);
    EXPECT_EQ(file["format"], "FLI");
    EXPECT_EQ(file["bytes"], std::to_string(isCut ? cut.size() : valid.size()));
    EXPECT_EQ(file["frames"], "3");
    EXPECT_EQ(file["speed"], "5");
    EXPECT_EQ(file["frameMs"], "69.730");
    EXPECT_EQ(file["passUnits"], "975");
    // 975 x 256 / 1,193,182 = 0.209189 s. The milliseconds are computed from the units and not
    // from the rounded 69.730 of one frame, which would give 209.190.
    EXPECT_EQ(file["passMs"], "209.189");
    EXPECT_EQ(file["plays"], isCut ? "false" : "true");
    EXPECT_EQ(file["fliFile"], "true");
    // The reader hands back the nested object as text, so it is parsed a second time here.
    EXPECT_EQ(ParseObject(file["xms"])["result"], isCut ? "runtime-error" : "plays");
    // A run that plays has no error code, and the member is then null rather than missing or 0.
    EXPECT_EQ(ParseObject(file["disk"])["code"], isCut ? "100" : "null");
    if (isCut) {
      EXPECT_TRUE(file["verdict"].starts_with("Runtime error 201 at frame 3: ")) << file["verdict"];
    } else {
      EXPECT_EQ(file["verdict"], "plays");
    }
  }
  JsonObject total = ParseObject(lines[4]);
  EXPECT_EQ(total["type"], "total");
  EXPECT_EQ(total["files"], "4");
  EXPECT_EQ(total["bytes"], std::to_string(3 * valid.size() + cut.size()));
  EXPECT_EQ(total["frames"], "12");
  EXPECT_EQ(total["play"], "3");
  EXPECT_EQ(total["doNotPlay"], "1");
}

// The time of a pass is the time the player spends on one: 7 frames at speed 3, between the
// ends of two passes in the emulated clock, give or take the last reading of each frame's wait.
TEST(FliinfoBinary, APassTakesTheTimeThePlayerSpends) {
  constexpr uint32_t kFrames = 7;
  // 7 frames x speed 3 x 65 units = 1365. The ring frame takes the place of frame 1 in each later
  // pass, so a pass has 7 frames and not 8.
  constexpr uint64_t kPassUnits = kFrames * 3 * 65;
  struct PassClock final : machine::HostLink {
    explicit PassClock(machine::Machine& machine) : m(machine) {}
    void FramePresented(const machine::FrameView&) override {
      // Frame 1, two whole passes and a frame of the third.
      if (++frames == 1 + 2 * kFrames + 1) {
        m.Kbd().QueueKey(m.Now(), 0x01, true);
        m.Kbd().QueueKey(m.Now(), 0x01, false);
      }
    }
    void PassEnded(uint64_t inputClocks) override { ends.push_back(inputClocks); }
    machine::Machine& m;
    uint32_t frames = 0;
    std::vector<uint64_t> ends;
  };
  testing::TempDir dir;
  const auto path = dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(kFrames), 3));
  const Ran r = Fliinfo({"--json", "--summary", path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  JsonObject file = ParseObject(Lines(r.out).at(0));
  EXPECT_EQ(file["frames"], std::to_string(kFrames));
  EXPECT_EQ(file["passUnits"], std::to_string(kPassUnits));

  machine::Machine m(testing::InFolder(dir.Path()));
  PassClock host(m);
  m.SetHost(&host);
  player::FliPlayer program;
  const auto result = machine::RunProgram(m, program, " anim.fli");
  EXPECT_EQ(result.fault, "");
  ASSERT_GE(host.ends.size(), 2u);
  // Taking the time between two ends leaves out start-up and the first showing of frame 1. The
  // input clocks are divided by 256 to give the units that fliinfo counts in.
  const uint64_t passUnits = (host.ends[1] - host.ends[0]) / 256;
  EXPECT_GE(passUnits, kPassUnits);
  // A wait ends at the first reading that finds it over, so a frame can run late but not early.
  // One unit for each frame is allowed: 1365 to 1372.
  EXPECT_LE(passUnits, kPassUnits + kFrames);
}

TEST(FliinfoBinary, CheckPrintsALineAFileThatDoesNotPlay) {
  testing::TempDir dir;
  const auto good = dir.Write("GOOD.FLI", Valid());
  dir.Write("OTHER", Valid());
  // GOOD.FLI is named twice, by itself and through its folder. Silence is the whole answer when
  // everything plays, which makes the option usable in scripts.
  const Ran allPlay = Fliinfo({"--check", good.string(), dir.Path().string()});
  EXPECT_EQ(allPlay.status, 0);
  EXPECT_EQ(allPlay.out, "");
  EXPECT_EQ(allPlay.err, "");

  struct Case {
    const char* name;
    Bytes bytes;
    bool readOnly;
    std::string verdict;  // how the line goes on after the name
  };
  const Case cases[] = {
      {"CUT.FLI", Cut(Valid(), FrameStarts(Valid())[2]), false, "Runtime error 201 at frame 3: "},
      {"NOTFLI.FLI", Changed([](Bytes& f, std::size_t) { f[4] = 0; }), false,
       "not an FLI file: the mark at bytes 4 and 5 is 00h AFh, not 11h AFh; fliplay: \"Hey Dude !!! 'NOTFLI.FLI' is "
       "not a .FLI file .\" at start-up, exit status 0: "},
      {"RO.FLI", Valid(), true, "\"ERRor! Can not open File 'RO.FLI'.\" at start-up, exit status 0: "},
  };
  // A folder apart from the good files, so that the walk over it at the end meets only these
  // cases. They stay in it from one round of the loop to the next.
  testing::TempDir bad;
  std::vector<std::string> all = {"--check", good.string()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = bad.Write(c.name, c.bytes);
    if (c.readOnly) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    }
    // The good file goes along each time to show that it gets no line and does not hide the status
    // of the bad one.
    const Ran r = Fliinfo({"--check", good.string(), path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(path.string() + ": " + c.verdict)) << r.out;
    EXPECT_EQ(Count(r.out, "\n"), 1) << r.out;
    EXPECT_EQ(r.err, "");
    all.push_back(path.string());
  }
  const std::string missing = (bad.Path() / "missing.fli").string();
  all.push_back(missing);
  const Ran r = Fliinfo(all);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // The list begins with --check and the good file, so the first bad one is at index 2. The lines
  // keep the order of the command line.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].starts_with(all[i + 2] + ": ")) << lines[i];
  EXPECT_EQ(lines[3], missing + ": cannot open: No such file or directory");

  // In a folder only the animations count: the file without the FLI mark is not one.
  const Ran folder = Fliinfo({"--check", bad.Path().string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(Count(folder.out, "\n"), 2) << folder.out;
  EXPECT_TRUE(folder.out.starts_with((bad.Path() / "CUT.FLI").string() + ": Runtime error 201")) << folder.out;
  EXPECT_NE(folder.out.find("\n" + (bad.Path() / "RO.FLI").string() + ": \"ERRor! Can not open"), std::string::npos)
      << folder.out;
  // As JSON: the objects of the files that do not play.
  const Ran json = Fliinfo({"--check", "--json", bad.Path().string()});
  EXPECT_EQ(json.status, 1);
  const std::vector<std::string> objects = Lines(json.out);
  // CUT.FLI and then RO.FLI. The files that play have no object here, and there is no total line
  // either, so each line is a file that needs attention.
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(ParseObject(objects[1])["file"], (bad.Path() / "RO.FLI").string());
  EXPECT_EQ(ParseObject(objects[1])["plays"], "false");
}

// fliinfo names the file as `fliplay PATH` does from the same folder: by a short name DOS finds
// there, or by the alias the host gives a path DOS cannot take.
TEST(FliinfoNaming, TheProgramsMessageNamesTheFileAsThePlayersDoes) {
  testing::TempDir dir;
  // 200 bytes are more than the 128-byte header, so the player gets as far as the mark, finds x
  // there and prints the message with the name in it. A shorter file would end in a read error
  // that names nothing.
  dir.Write("anims/notanimat.fli", std::vector<uint8_t>(200, 'x'));
  dir.Write("anims/diebarney_AA.fli", std::vector<uint8_t>(200, 'x'));
  // Both names begin with the same eight characters, diebarne, so a plain cut to eight would not
  // tell them apart. The alias depends on the other files in the folder, and both programs have to
  // arrive at the same one.
  dir.Write("anims/diebarney_DE.fli", std::vector<uint8_t>(200, 'x'));
  for (const auto& [cwd, typed] : std::vector<std::pair<std::string, std::string>>{
           {"", "anims/notanimat.fli"}, {"anims", "notanimat.fli"}, {"", "anims/diebarney_DE.fli"}}) {
    SCOPED_TRACE(typed);
    const auto played = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", typed}, dir.Path() / cwd);
    const std::size_t at = played.err.find("Hey Dude !!! '");
    ASSERT_NE(at, std::string::npos) << played.err;
    // Takes the message from its first word to the end of the line. If no newline follows, the
    // length becomes very large and substr stops at the end of the text.
    const std::string message = played.err.substr(at, played.err.find('\n', at) - at);
    const auto inspected = testing::RunProcess(FLIINFO_BINARY, {typed}, dir.Path() / cwd);
    // The text is taken from the player and not written out here, so the test requires agreement
    // without fixing the alias. Output and errors are searched together because the stream is not
    // the point.
    EXPECT_NE((inspected.out + inspected.err).find(message), std::string::npos)
        << message << "\n" << inspected.out << inspected.err;
  }
}

}  // namespace
}  // namespace fliplay
