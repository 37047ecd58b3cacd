/*
 * Checks the playing of several files in one run at three levels. Command lines are parsed into
 * one run a file and compared field by field; a front-end that records its calls is handed to the
 * in-process player, to see what the files share and when playing stops; and the built binary runs
 * in temporary folders, where exit statuses, messages and recorded videos are compared. The tests
 * that record video are skipped when ffmpeg or its encoder is not there. The last one forks the
 * player itself, because it has to send a signal midway.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "host/collection.h"
#include "host/options.h"
#include "playback_harness.h"
#include "process.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// Splits at white space and knows no quotes, so a path with a blank in it would become two words.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A file that cannot be opened reads as an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// --- The command line ------------------------------------------------------------------------

struct EachCase {
  const char* args;
  int exitStatus;                 // 0: runs
  std::vector<std::string> tails;  // each run's DOS command tail
  // Each run's expected recording path, parallel to tails; left empty when the case does not check
  // the paths.
  std::vector<std::string> records;
};

class EachOptionsTest : public ::testing::TestWithParam<EachCase> {};

TEST_P(EachOptionsTest, Parses) {
  const EachCase& c = GetParam();
  const CommandLineOutcome o = ParseHostCommandLine(Split(c.args));
  // A refused line has no runs to look at: the status and the presence of a message are the whole
  // check, and the tails are left alone.
  if (c.exitStatus != 0) {
    ASSERT_EQ(o.action, CommandLineOutcome::Action::Refuse) << c.args;
    EXPECT_EQ(o.exitStatus, c.exitStatus) << o.message;
    EXPECT_FALSE(o.message.empty());
    return;
  }
  // These are assertions that end the test, because the code below dereferences each and indexes
  // its runs by the position in tails.
  ASSERT_EQ(o.action, CommandLineOutcome::Action::Run) << o.message;
  ASSERT_TRUE(o.each.has_value());
  ASSERT_EQ(o.each->runs.size(), c.tails.size());
  for (std::size_t i = 0; i < c.tails.size(); ++i) {
    EXPECT_EQ(o.each->runs[i].commandTail, c.tails[i]) << i;
    if (!c.records.empty()) {
      EXPECT_EQ(o.each->runs[i].recordPath, c.records[i]) << i;
    }
    EXPECT_TRUE(o.each->runs[i].stopLeavesNoOutput);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EachOptionsTest,
    ::testing::Values(
        // The DOS options go to every file; each file is a run of its own.
        EachCase{"--each -D -S3 a b c", 0, {" -D -S3 a", " -D -S3 b", " -D -S3 c"}, {}},
        EachCase{"--each --display=none a", 0, {" a"}, {}},
        // With one file an output needs no %n; %n is the name without folder and extension.
        EachCase{"--each --record=one.gif dir/a.fli", 0, {" dir/a.fli"}, {"one.gif"}},
        EachCase{"--each --record=out/%n.mkv x/a.fli y/b.FLI c", 0, {" x/a.fli", " y/b.FLI", " c"},
                 {"out/a.mkv", "out/b.mkv", "out/c.mkv"}},
        EachCase{"--each --record=100%%-%n.gif a b", 0, {" a", " b"}, {"100%-a.gif", "100%-b.gif"}},
        // Refused with 64: no file, an output without %n for several files, two files with one
        // output (the trace's and the recording's names are one set), a stray %, --jobs without
        // --each or out of range.
        EachCase{"--each", 64, {}, {}},
        EachCase{"--each -D -N", 64, {}, {}},
        EachCase{"--each --record=out.gif a b", 64, {}, {}},
        EachCase{"--each --trace=t.jsonl a b", 64, {}, {}},
        EachCase{"--each --record=out/%n.gif x/a.fli y/a.flc", 64, {}, {}},
        EachCase{"--each --record=out/%n.gif a ./a", 64, {}, {}},
        EachCase{"--each --record=%n.jsonl --trace=%n.jsonl a b", 64, {}, {}},
        EachCase{"--each --record=out/%x%n.gif a b", 64, {}, {}},
        EachCase{"--each --record=out/%n% a b", 64, {}, {}},
        EachCase{"--jobs=2 a", 64, {}, {}},
        EachCase{"--each --jobs=0 a", 64, {}, {}},
        EachCase{"--each --jobs=1025 a", 64, {}, {}}));

TEST(EachOptions, WithoutEachTheCommandLineIsTheDosOneAndPatternsStayAsTyped) {
  const CommandLineOutcome o = ParseHostCommandLine(Split("--record=out/%n.gif a b"));
  ASSERT_EQ(o.action, CommandLineOutcome::Action::Run) << o.message;
  EXPECT_FALSE(o.each.has_value());
  EXPECT_EQ(o.options.commandTail, " a b");
  EXPECT_EQ(o.options.recordPath, "out/%n.gif");
  EXPECT_FALSE(o.options.stopLeavesNoOutput);
}

TEST(EachOptions, JobsDefaultToTheCores) {
  const CommandLineOutcome o = ParseHostCommandLine(Split("--each --jobs=3 a b"));
  ASSERT_TRUE(o.each.has_value());
  EXPECT_EQ(o.each->jobs, 3u);
  const CommandLineOutcome d = ParseHostCommandLine(Split("--each a b"));
  ASSERT_TRUE(d.each.has_value());
  // The default depends on the machine, so only its lower bound can be checked.
  EXPECT_GE(d.each->jobs, 1u);
}

// Only the last extension is dropped, so x.tar.fli gives x.tar, and upper and lower case stay as
// they are. "%%" is taken as a pair before the n is looked at, so "%%n" becomes the two characters
// %n and not a percent sign with a name. A percent sign at the end, or before another letter,
// gives nullopt instead of a text.
TEST(EachOptions, ExpandOutputPattern) {
  EXPECT_EQ(ExpandOutputPattern("%n.gif", "a/b/Intro.FLI"), "Intro.gif");
  EXPECT_EQ(ExpandOutputPattern("%n/%n", "x.tar.fli"), "x.tar/x.tar");
  EXPECT_EQ(ExpandOutputPattern("%%n", "a.fli"), "%n");
  EXPECT_EQ(ExpandOutputPattern("plain", "a.fli"), "plain");
  EXPECT_EQ(ExpandOutputPattern("%", "a.fli"), std::nullopt);
  EXPECT_EQ(ExpandOutputPattern("%d", "a.fli"), std::nullopt);
}

// --- How a collection ends -------------------------------------------------------------------

TEST(Collection, StatusIsTheFirstThatIsNotZeroOrTheStop) {
  // Makes one result for each status and marks the one at index stoppedAt as stopped; the default
  // -1 equals no index, so then no file was stopped.
  auto with = [](std::vector<int> statuses, int stoppedAt = -1) {
    std::vector<FileResult> results;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      FileResult result;
      result.exitStatus = statuses[i];
      result.stopped = static_cast<int>(i) == stoppedAt;
      results.push_back(result);
    }
    return CollectionStatus(results);
  };
  EXPECT_EQ(with({0, 0, 0}), 0);
  // Position decides, not size: 100 comes before 201 here, and 66 before 255 below.
  EXPECT_EQ(with({0, 100, 201, 0}), 100);
  EXPECT_EQ(with({66, 0, 255}), 66);
  // The stopped file's 130 wins although the 100 before it is not zero either.
  EXPECT_EQ(with({100, 130}, 1), 130);
  EXPECT_EQ(with({}), 0);
}

// A text in the third or fourth argument is taken as it is. Without one the numbers decide: status
// 0 counts as played only with at least one frame, 255 has a wording of its own, and other
// statuses are run-time errors padded to three digits, so 2 becomes 002.
TEST(Collection, HowItEndedAndTheSummaryLine) {
  EXPECT_EQ(HowItEnded(0, 12, "", ""), "played");
  EXPECT_EQ(HowItEnded(0, 0, "", ""), "ended without a picture");
  EXPECT_EQ(HowItEnded(0, 0, "ERRor! Not a FLI file.", ""), "ERRor! Not a FLI file.");
  EXPECT_EQ(HowItEnded(2, 0, "", ""), "run-time error 002");
  EXPECT_EQ(HowItEnded(100, 5, "", ""), "run-time error 100");
  EXPECT_EQ(HowItEnded(255, 5, "", ""), "ended by Ctrl-Break or Ctrl-C (255)");
  EXPECT_EQ(HowItEnded(70, 5, "", "cannot create the video v.mkv"), "cannot create the video v.mkv");
  const FileResult r{.name = "a/INTRO.FLI", .frames = 1234, .seconds = 17.25, .output = "out/INTRO.gif",
                     .ended = "played"};
  EXPECT_EQ(SummaryLine(r), "a/INTRO.FLI: 1,234 frames, 17.25 s, out/INTRO.gif, played");
  // The unset fields show through here: the seconds print as 0.00 and an empty output as "no
  // output". A count of 1 takes the singular.
  FileResult one;
  one.name = "b";
  one.frames = 1;
  one.ended = "x";
  EXPECT_EQ(SummaryLine(one), "b: 1 frame, 0.00 s, no output, x");
}

// --- One front-end for all the files ---------------------------------------------------------

// A front-end that keeps what the runs did to it; Ctrl-C struck during the file named `quitIn`.
class WatchingFrontEnd final : public FrontEnd {
 public:
  explicit WatchingFrontEnd(std::string quitIn = {}) : quitIn_(std::move(quitIn)) {}
  // The number is written in decimal, so mode 13h is recorded as "mode 19".
  void ModeSet(uint8_t mode) override { events.push_back("mode " + std::to_string(mode)); }
  void Present(const Picture&) override {
    ++frames;
    if (!quitIn_.empty() && !titles.empty() && titles.back().starts_with(quitIn_)) quit_ = true;
  }
  // Delivers no keys, so a run shown here has to end without one; the tests pass --passes=1.
  void Poll(KeySink&, uint64_t) override {}
  void ConsoleText(std::string_view) override {}
  void Restore() override { ++restores; }
  void SetTitle(const std::string& title) override {
    titles.push_back(title);
    events.push_back("title " + title);
  }
  bool QuitAsked() const override { return quit_; }

  std::vector<std::string> titles, events;
  int frames = 0, restores = 0;

 private:
  std::string quitIn_;
  bool quit_ = false;
};

// A function that returns a value cannot use ASSERT, so a refused line is reported and an empty
// Collection comes back. Callers therefore assert the number of runs or results before they index
// them.
Collection CollectionOf(const std::string& args) {
  CommandLineOutcome o = ParseHostCommandLine(Split(args));
  EXPECT_EQ(o.action, CommandLineOutcome::Action::Run) << o.message;
  return o.each.value_or(Collection{});
}

TEST(Collection, TheFrontEndStaysBetweenFilesTitledWithTheFilePlaying) {
  testing::TempDir dir;
  const auto pictures = testing::MovingBar(3);
  const fs::path a = dir.Write("first.fli", tools::WriteAnimation(pictures, 1));
  const fs::path b = dir.Write("second.fli", tools::WriteAnimation(pictures, 1));
  const Collection each =
      CollectionOf("--each --clock=virtual --passes=1 " + a.string() + " " + (dir.Path() / "none.fli").string() + " " + b.string());
  ASSERT_EQ(each.runs.size(), 3u);
  WatchingFrontEnd shown;
  std::vector<std::string> finished;
  // finished collects the names in the order of the callbacks, which is compared with the command
  // line's order below, the missing file included.
  const auto results = PlayInTurn(each, shown, [&](const FileResult& r) { finished.push_back(r.name); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(shown.restores, 0);  // given back by the caller, once, at the end
  EXPECT_EQ(finished, (std::vector<std::string>{a.string(), (dir.Path() / "none.fli").string(), b.string()}));
  // The file that cannot be opened sets a title too, the bare "fliplay", so the name of the file
  // before it does not stay up.
  EXPECT_EQ(shown.titles, (std::vector<std::string>{"first.fli \u2014 fliplay", "fliplay", "second.fli \u2014 fliplay"}));
  // Each played file set mode 13h and gave text mode back, a fresh run on a fresh machine.
  EXPECT_EQ(std::count(shown.events.begin(), shown.events.end(), "mode 19"), 2);
  EXPECT_EQ(results[0].ended, "played");
  // Both files are written from the same pictures with the same arguments, so a difference would
  // point to state carried from one run into a later one.
  EXPECT_EQ(results[0].frames, results[2].frames);
  EXPECT_GT(results[0].frames, 0u);
  EXPECT_EQ(results[1].frames, 0u);
  // rfind from position 0 can match only at the start, which makes this a test of the prefix.
  EXPECT_EQ(results[1].ended.rfind("ERRor! ", 0), 0u) << results[1].ended;
  EXPECT_EQ(CollectionStatus(results), 0);  // a refusal is the program's exit 0
}

TEST(Collection, CtrlCOrAClosedWindowPlaysNoMoreFiles) {
  testing::TempDir dir;
  const auto pictures = testing::MovingBar(3);
  std::string files;
  for (const char* name : {"a.fli", "b.fli", "c.fli"}) files += " " + dir.Write(name, tools::WriteAnimation(pictures, 1)).string();
  const Collection each = CollectionOf("--each --clock=virtual --passes=1" + files);
  WatchingFrontEnd shown("b.fli");
  const auto results = PlayInTurn(each, shown);
  // The file during which the stop came still has its result, marked as quit; the third file gets
  // neither a result nor a title.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].quit);
  EXPECT_EQ(shown.titles.size(), 2u);
}

// --- The binary --------------------------------------------------------------------------------

struct Files {
  testing::TempDir dir;
  // Bare names relative to dir, so the player has to be started with dir as its working directory.
  std::vector<std::string> names;
};

// A folder with good files of different lengths.
void WriteGood(Files& f, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "anim" + std::to_string(i) + ".fli";
    // The two arguments cycle at different lengths: six files get (3,1), (4,2), (5,3), (6,1),
    // (3,2) and (4,3). No two of them are written alike, so videos stored under each other's names
    // would show.
    f.dir.Write(name, tools::WriteAnimation(testing::MovingBar(3 + i % 4), static_cast<uint16_t>(1 + i % 3)));
    f.names.push_back(name);
  }
}

TEST(BinaryEach, PlaysEachFileOfATableWithTheFirstStatusThatIsNotZero) {
  Files f;
  WriteGood(f, 1);
  const tools::Bytes good = tools::WriteAnimation(testing::MovingBar(4), 1);
  f.dir.Write("text.fli", {'h', 'e', 'l', 'l', 'o', '\n'});
  // The first half of a good file's bytes: it begins as an animation does and ends too early.
  f.dir.Write("cut.fli", tools::Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
  const auto r = testing::RunProcess(FLIPLAY_BINARY,
                                     {"--each", "--display=none", "--clock=virtual", "--passes=1", "anim0.fli", "missing.fli",
                                      "text.fli", "cut.fli", "anim0.fli"},
                                     f.dir.Path());
  // The program refuses a missing file with 0; the first not 0 is the text file's run-time error.
  EXPECT_EQ(r.exitStatus, 100) << r.err;
  // The missing file is reported twice: by the program with its name in upper case and the
  // extension added, and by the player with the name as typed.
  EXPECT_NE(r.err.find("ERRor! Can not open File 'MISSING.FLI'.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fliplay: missing.fli: no such file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fliplay: text.fli is text"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fliplay: cut.fli is cut short"), std::string::npos) << r.err;
  // One summary line a file, in order, after the one a finished file.
  const std::size_t summary = r.err.find("fliplay: anim0.fli: ", r.err.find("5 of 5 done"));
  ASSERT_NE(summary, std::string::npos) << r.err;
  std::size_t at = summary;
  for (const char* line : {"fliplay: anim0.fli: 4 frames, ", "fliplay: missing.fli: 0 frames, ",
                           "fliplay: text.fli: 0 frames, ", "fliplay: cut.fli: ", "fliplay: anim0.fli: 4 frames, "}) {
    // Each search starts at the previous hit, so the order is checked along with the presence. It
    // also makes the fifth text, the same as the first, match a second line after the one for
    // cut.fli.
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("fliplay: 5 of 5 files, "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Runtime error 100"), std::string::npos) << r.out;

  const auto good2 = testing::RunProcess(FLIPLAY_BINARY, {"--each", "--display=none", "--clock=virtual", "--passes=1", "anim0.fli", "anim0"},
                                         f.dir.Path());
  EXPECT_EQ(good2.exitStatus, 0) << good2.err;
}

bool HaveFfmpegVideo() {
  // env looks ffmpeg up on the PATH and fails when there is none, so a missing ffmpeg and one
  // without the ffv1 encoder both give false.
  const auto r = testing::RunProcess("/usr/bin/env", {"ffmpeg", "-v", "error", "-hide_banner", "-encoders"});
  return r.exitStatus == 0 && r.out.find("ffv1") != std::string::npos;
}

TEST(BinaryEach, JobsRecordWhatOneFileRunsRecordByteForByte) {
  if (!HaveFfmpegVideo()) GTEST_SKIP() << "no FFmpeg (scripts/install-deps installs it)";
  Files f;
  WriteGood(f, 6);
  for (const char* out : {"one", "j1", "j4"}) fs::create_directory(f.dir.Path() / out);
  // The reference: every file recorded by a run of its own, without --each.
  for (const std::string& name : f.names) {
    const auto r = testing::RunProcess(FLIPLAY_BINARY,
                                       {"--display=none", "--clock=virtual", "--passes=2",
                                        "--record=one/" + fs::path(name).stem().string() + ".mkv", name},
                                       f.dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  // %n gives the same stems as the reference runs used, so j4/anim0.mkv is the counterpart of
  // one/anim0.mkv.
  for (const char* jobs : {"1", "4"}) {
    std::vector<std::string> args = {"--each", "--display=none", "--clock=virtual", "--passes=2",
                                     std::string("--record=j") + jobs + "/%n.mkv", std::string("--jobs=") + jobs};
    args.insert(args.end(), f.names.begin(), f.names.end());
    const auto r = testing::RunProcess(FLIPLAY_BINARY, args, f.dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("fliplay: 6 of 6 files"), std::string::npos) << r.err;
  }
  for (const std::string& name : f.names) {
    const std::string video = fs::path(name).stem().string() + ".mkv";
    const std::string one = Slurp(f.dir.Path() / "one" / video);
    // A missing video reads as empty, and two missing ones would compare equal, so the reference
    // has to have content first.
    ASSERT_FALSE(one.empty()) << video;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both videos' bytes on a failure.
    EXPECT_TRUE(Slurp(f.dir.Path() / "j1" / video) == one) << video;
    EXPECT_TRUE(Slurp(f.dir.Path() / "j4" / video) == one) << video;
  }
}

// Reads the child's standard error until `marker` appears; false when it ends first, or when
// nothing comes for a minute.
bool ReadUntil(int fd, std::string& seen, const std::string& marker) {
  char buffer[4096];
  // seen is kept between calls and searched as a whole, so a marker split over two reads is still
  // found, and one that is already there returns without reading.
  while (seen.find(marker) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The minute counts for each wait, not for the whole call: 0 means nothing came, a negative
    // value that poll failed.
    if (poll(&p, 1, 60000) <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(BinaryEach, SigintInAFourJobConversionLeavesNoIncompleteOutput) {
  if (!HaveFfmpegVideo()) GTEST_SKIP() << "no FFmpeg (scripts/install-deps installs it)";
  Files f;
  // A file cut short ends on its own at once, its video complete; the others play until a
  // signal ends them.
  const tools::Bytes good = tools::WriteAnimation(testing::MovingBar(4), 1);
  f.dir.Write("short.fli", tools::Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
  std::vector<std::string> args = {FLIPLAY_BINARY, "--each", "--display=none", "--clock=virtual", "--passes=1000000",
                                   "--record=out/%n.mkv", "--jobs=4", "short.fli"};
  // Five long files for four jobs: at most four can be playing when the signal comes, so a file
  // not yet started is covered too.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "long" + std::to_string(i) + ".fli";
    f.dir.Write(name, tools::WriteAnimation(testing::MovingBar(8), 1));
    args.push_back(name);
  }
  fs::create_directory(f.dir.Path() / "out");
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, so a failed test can end its children too
    if (chdir(f.dir.Path().c_str()) != 0) _exit(127);
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    // The pointers lead into the strings of args, which must stay unchanged until execv; the list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An ignored signal stays ignored across execv, and the test runner may have been started that
    // way, so the default is set first.
    signal(SIGINT, SIG_DFL);
    execv(FLIPLAY_BINARY, argv.data());
    // Reached only when execv fails. _exit ends the forked copy of the test without running its
    // exit handlers or flushing buffers it shares in content with the parent.
    _exit(127);
  }
  // While the parent holds this write end open, reading can never come to the end of the pipe, and
  // the draining below would sit out its minute.
  close(err[1]);
  std::string seen;
  const bool done = ReadUntil(err[0], seen, "1 of 6 done");
  // The signal goes to the player alone, so ending its jobs is left to the player. When the marker
  // did not come, the negative number kills the whole group.
  if (done) kill(pid, SIGINT);
  else kill(-pid, SIGKILL);
  // The marker is a byte not expected in the player's messages, so this reads until the pipe ends
  // or a minute passes in silence; its result does not matter.
  ReadUntil(err[0], seen, "\x01");  // to the end
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Checked only now, so that the child has been ended and waited for even when the marker never
  // came.
  ASSERT_TRUE(done) << seen;
  // The player has to exit by itself with 130, which is 128 + 2 for SIGINT, and not die of the
  // signal; WEXITSTATUS has a meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130) << seen;
  EXPECT_NE(seen.find("fliplay: stopped by signal 2"), std::string::npos) << seen;
  // The finished file's video stays and decodes; the others left nothing, not even a temporary.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.dir.Path() / "out")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"short.mkv"})) << seen;
  // framemd5 makes ffmpeg decode every frame while it writes only checksums, and -xerror turns a
  // decoding error into a failing status.
  const auto decoded =
      testing::RunProcess("/usr/bin/env", {"ffmpeg", "-v", "error", "-xerror", "-i", (f.dir.Path() / "out/short.mkv").string(),
                                           "-f", "framemd5", "-"});
  EXPECT_EQ(decoded.exitStatus, 0) << decoded.err;
  // And it is what the file alone records.
  const auto alone = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--record=alone.mkv", "short.fli"},
                                         f.dir.Path());
  // The lone run has no --passes while the conversion allowed a million: the cut file ends on its
  // own, so the two videos must still agree.
  EXPECT_TRUE(Slurp(f.dir.Path() / "alone.mkv") == Slurp(f.dir.Path() / "out/short.mkv")) << alone.err;
}

}  // namespace
}  // namespace fliplay::host
