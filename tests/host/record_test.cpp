#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "playback_harness.h"
#include "png_picture.h"
#include "process.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;

// The ClockTime of each frame line of a trace, in order.
std::vector<long> FrameTimes(const fs::path& trace) {
  std::vector<long> times;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{\"event\":\"frame\"")) continue;
    const auto at = line.find("\"t\":");
    times.push_back(std::stol(line.substr(at + 4)));
  }
  return times;
}

// Headless in virtual time, the recording holds exactly the pictures the animation was made of,
// frame by frame through the ring frame, and the trace's frames are Speed apart.
TEST(BinaryRecording, GivesThePicturesTheAnimationWasMadeFrom) {
  testing::TempDir dir;
  const auto pictures = testing::MovingBar(4);
  dir.Write("ANIM.FLI", tools::WriteAnimation(pictures, 2));
  const fs::path frames = dir.Path() / "frames";
  const fs::path trace = dir.Path() / "trace.jsonl";
  const auto r = testing::RunProcess(
      FLIPLAY_BINARY,
      {"--display=none", "--clock=virtual", "--keys=f12:esc", "--record=" + frames.string(), "--trace=" + trace.string(), "anim"},
      dir.Path());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (int n = 1; n <= 12; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", n);
    const tools::Picture seen = tools::ReadPngPicture(frames / name);
    const tools::Picture& made = pictures[(n - 1) % 4];
    EXPECT_EQ(seen.pixels, made.pixels) << name;
    EXPECT_EQ(seen.palette, made.palette) << name;
  }
  EXPECT_FALSE(fs::exists(frames / "000013.png"));

  const auto times = FrameTimes(trace);
  ASSERT_EQ(times.size(), 12u);
  // The header's speed, 2 x 65 units, from the third frame on: frame 2 follows frame 1 at once.
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 130, 1) << "frame " << i + 1;
}

// Each scripted key fires at its own trigger: a frame key is not held up behind a clock key
// listed before it for a later moment.
TEST(BinaryRecording, ScriptedKeysFireOnOneTimeline) {
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(4), 2));
  for (const std::string keys : {"f5:esc,t100000:a", "t100000:a,f5:esc", "T100000:A,F5:Esc"}) {
    const fs::path trace = dir.Path() / "trace.jsonl";
    const auto r = testing::RunProcess(
        FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--keys=" + keys, "--trace=" + trace.string(), "anim"},
        dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << keys << ": " << r.err;
    EXPECT_EQ(FrameTimes(trace).size(), 5u) << keys;
  }
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs fliplay through the shell, with `prelude` (limits, dispositions) done first.
testing::ProcessResult RunLimited(const std::string& prelude, const std::vector<std::string>& args,
                                  const fs::path& dir) {
  std::vector<std::string> shellArgs = {"-c", prelude + "; exec \"$0\" \"$@\"", FLIPLAY_BINARY};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return testing::RunProcess("/bin/sh", shellArgs, dir);
}

// A trace or a recording that cannot be written stops the run with the host's failure status
// and one line naming the file. A file size limit stands in for a full disk: with SIGXFSZ
// ignored, a write past it fails with EFBIG as one on a full disk fails with ENOSPC.
TEST(BinaryOutputFailure, AnOutputThatCannotBeWrittenEndsTheRunWith70) {
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(4), 1));
  int closedPipe[2];
  ASSERT_EQ(pipe(closedPipe), 0);
  close(closedPipe[0]);
  const std::string pipeName = "/dev/fd/" + std::to_string(closedPipe[1]);
  const struct {
    const char* what;
    const char* prelude;
    std::vector<std::string> options;
    std::string file;     // the file the line names
    const char* reason;
  } cases[] = {
      {"trace onto /dev/full", ":", {"--trace=/dev/full"}, "/dev/full", "No space left on device"},
      {"trace past the file size limit", "trap '' XFSZ; ulimit -f 1", {"--trace=t.jsonl"}, "t.jsonl",
       "File too large"},
      {"recording past the file size limit", "trap '' XFSZ; ulimit -f 1", {"--record=frames", "--trace=t.jsonl"},
       "frames/000001.png", "File too large"},
      {"trace into a pipe nobody reads", "trap '' PIPE", {"--trace=" + pipeName}, pipeName, "Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.Path() / "frames");
    fs::remove(dir.Path() / "t.jsonl");
    std::vector<std::string> args = {"--display=none", "--clock=virtual", "--keys=f100000:esc"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("anim");
    const auto r = RunLimited(c.prelude, args, dir.Path());
    EXPECT_EQ(r.exitStatus, 70);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.file + ": " + c.reason), std::string::npos) << r.err;
    if (fs::exists(dir.Path() / "frames")) {
      // The recording stopped at its first frame: no frame and no temporary is left in the
      // folder, and the trace has that frame and the exit.
      EXPECT_TRUE(fs::is_empty(dir.Path() / "frames"));
      const std::string trace = Slurp(dir.Path() / "t.jsonl");
      EXPECT_EQ(FrameTimes(dir.Path() / "t.jsonl").size(), 1u) << trace;
      EXPECT_TRUE(trace.ends_with(",\"code\":70}\n")) << trace;
    }
  }
  close(closedPipe[1]);
}

// The first `count` of the CPUs this process may run on, as a list for taskset.
std::string FirstCpus(int count) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --count;
  }
  return list;
}

// A recording whose writes start failing midway ends the run with 70, whether the run
// compresses its frames itself (one core) or on workers (the recorder takes one per core it
// may use): the frames before the failing one are in the folder, whole; nothing of the failing
// one or any after it, and no temporary. The failure stops the run within a few frames, not at
// the end of its keys; a run that ends on its own just after the failing frame, before the
// workers have told of it, still ends with 70, and so does its trace. The flat frames pass the
// file size limit; the first of noise does not.
TEST(BinaryOutputFailure, ARecordingThatFailsMidwayKeepsTheFramesBeforeIt) {
  testing::TempDir dir;
  std::vector<tools::Picture> pictures(8);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    for (int e = 0; e < 256; ++e) pictures[i].palette[e] = {static_cast<uint8_t>(e & 63), static_cast<uint8_t>(i), 9};
    for (auto& pixel : pictures[i].pixels) pixel = i == 5 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i);
  }
  dir.Write("ANIM.FLI", tools::WriteAnimation(pictures, 1));
  for (const auto& [cores, keys] : std::vector<std::pair<int, std::string>>{
           {1, "f100000:esc"}, {2, "f100000:esc"}, {16, "f100000:esc"}, {1, "f6:esc"}, {2, "f6:esc"}, {16, "f6:esc"}}) {
    SCOPED_TRACE(std::to_string(cores) + " cores, keys " + keys);
    fs::remove_all(dir.Path() / "frames");
    fs::remove(dir.Path() / "t.jsonl");
    // 40 blocks (of 512 or 1,024 bytes, as the shell counts them) hold a flat frame's PNG and
    // the trace of a few hundred frames, not the 64,000 bytes of noise.
    const auto r = RunLimited("trap '' XFSZ; ulimit -f 40; taskset -pc " + FirstCpus(cores) + " $$ >/dev/null",
                              {"--display=none", "--clock=virtual", "--keys=" + keys, "--record=frames",
                               "--trace=t.jsonl", "anim"},
                              dir.Path());
    EXPECT_EQ(r.exitStatus, 70);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("frames/000006.png: File too large"), std::string::npos) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path() / "frames")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "000004.png", "000005.png"}));
    for (std::size_t i = 0; i < names.size(); ++i) {
      const tools::Picture seen = tools::ReadPngPicture(dir.Path() / "frames" / names[i]);
      EXPECT_EQ(seen.pixels, pictures[i].pixels) << names[i];
      EXPECT_EQ(seen.palette, pictures[i].palette) << names[i];
    }
    const std::string trace = Slurp(dir.Path() / "t.jsonl");
    EXPECT_LT(FrameTimes(dir.Path() / "t.jsonl").size(), 60u) << trace;
    EXPECT_TRUE(trace.ends_with(",\"code\":70}\n")) << trace;
  }
}

// The peak resident memory of a run of fliplay, in KB, as the kernel accounts it for that
// process alone.
long PeakMemoryKb(const std::vector<std::string>& args, const fs::path& dir, int& status) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int devNull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(devNull, fd);
    std::vector<char*> argv = {const_cast<char*>(FLIPLAY_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FLIPLAY_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &wstatus, 0, &usage) != pid) return -1;
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return usage.ru_maxrss;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// What the machine keeps for observation is bounded: thirty times the frames, from extended
// memory and from the disk, take the same memory. (A move log that kept every move grew by
// some 49 bytes a frame, over 2 MB here.) bench/memory_soak.py plays 400,000.
TEST(BinaryLongRun, MemoryDoesNotGrowWithFramesPlayed) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer holds freed memory back";
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(4), 0));
  for (const char* source : {"-S0", "-D"}) {
    long peakKb[2] = {};
    for (int i = 0; i < 2; ++i) {
      const std::string frames = i == 0 ? "2000" : "60000";
      int status = -1;
      peakKb[i] = PeakMemoryKb({"--display=none", "--clock=virtual", "--keys=f" + frames + ":esc", "--", source, "anim"},
                               dir.Path(), status);
      ASSERT_EQ(status, 0) << source << " " << frames;
    }
    EXPECT_LE(peakKb[1] - peakKb[0], 1024) << source << ": " << peakKb[0] << " KB, then " << peakKb[1] << " KB";
  }
}

}  // namespace
}  // namespace fliplay
