/*
 * Plays several files as one run and sums them up on standard error. RunCollection picks one of
 * two ways: RunInTurn plays the files in this process on one shared front-end, RunAtOnce forks a
 * child for each file, up to a limit at a time. Both reach PlayFile, which plays one file on its
 * own machine and returns a FileResult; a child sends its result back as text on a pipe, and
 * ResultOf rebuilds it. The runs and files of a Collection are paired by index. For the exit
 * status, a stop by a signal comes before an ordinary failure.
 */
#include "host/collection.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "host/frontends/choose.h"
#include "host/frontends/front_end.h"
#include "host/outputs/output_guard.h"
#include "host/player_host.h"
#include "host/run.h"
#include "host/signals.h"
#include "machine/machine.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

void Complain(const std::string& message) { std::fprintf(stderr, "fliplay: %s\n", message.c_str()); }

// The front-end of a collection, lent to each run: a run's end gives back nothing (the window
// stays open for the next file); the collection gives it back at its end. It counts the frames
// for the progress line.
class LentFrontEnd final : public FrontEnd {
 public:
  LentFrontEnd(FrontEnd& shown, std::function<void(uint32_t)> onFrame) : shown_(shown), onFrame_(std::move(onFrame)) {}
  void ModeSet(uint8_t mode) override { shown_.ModeSet(mode); }
  void Present(const Picture& picture) override {
    shown_.Present(picture);
    ++frames_;
    // PlayInTurn passes an empty function here, and calling an empty std::function throws.
    if (onFrame_) onFrame_(frames_);
  }
  void Poll(KeySink& keys, uint64_t now) override { shown_.Poll(keys, now); }
  void ConsoleText(std::string_view text) override { shown_.ConsoleText(text); }
  void TextScreen(const machine::TextView& text) override { shown_.TextScreen(text); }
  void Restore() override {}
  const SharedTerminal* Terminal() const override { return shown_.Terminal(); }
  void Continued() override { shown_.Continued(); }
  void SetTitle(const std::string& title) override { shown_.SetTitle(title); }
  bool QuitAsked() const override { return shown_.QuitAsked(); }
  uint32_t Frames() const { return frames_; }
  bool TakesHostKeys() const override { return shown_.TakesHostKeys(); }
  int InputDescriptor() const override { return shown_.InputDescriptor(); }
  void WaitForInput(KeySink& keys, uint64_t now, int timeoutMs) override { shown_.WaitForInput(keys, now, timeoutMs); }
  void ShowHostState(std::string_view state) override { shown_.ShowHostState(state); }
  void ShowHelp(std::string_view text) override { shown_.ShowHelp(text); }

 private:
  // Borrowed: the collection's front-end must outlive each run it is lent to.
  FrontEnd& shown_;
  std::function<void(uint32_t)> onFrame_;
  uint32_t frames_ = 0;
};

// One file, as `fliplay [OPTION]... FILE` would play it, on a fresh machine and the lent
// front-end. The host's lines go to standard error as a single run's do; a stop's line is left
// to the collection, which says it once.
FileResult PlayFile(HostOptions options, const std::string& name, FrontEnd& shown,
                    std::function<void(uint32_t)> onFrame) {
  // The options come by value, so the pin made below belongs to this run and is released with it;
  // the Collection keeps its unpinned options.
  FileResult r;
  r.name = name;
  std::string error;
  if (int status = 0; !PinAnimation(options.animation, error, status)) {
    Complain(error);
    r.exitStatus = status;
    r.ended = error;
    return r;
  }
  machine::MachineSettings settings = options.Settings();
  settings.history = {.xmsMoves = 0, .standardOutputBytes = 0};
  machine::Machine m(settings);
  const OutputGuard guard = GuardFor(options.animation);
  // Checked before the title is set and the run starts, so a refused file leaves the shown window
  // as it was.
  if (const std::string refusal = RefuseOutputsOverAnimation(options, guard); !refusal.empty()) {
    Complain(refusal);
    r.exitStatus = kExitHostFailure;
    r.ended = refusal;
    return r;
  }
  shown.SetTitle(WindowTitle(options.animation));
  auto lent = std::make_unique<LentFrontEnd>(shown, std::move(onFrame));
  // Taken before the pointer is moved into the host: the move hands over ownership but leaves the
  // object where it is, so its frame count can still be read after the run.
  const LentFrontEnd& front = *lent;
  PlayerHost host(options, std::move(lent), MakeMachineKeySink(m), guard);
  const int32_t start = m.ClockTimeNow();
  const RunOutcome run = RunOnce(m, host, options);
  r.stopped = run.end == RunEnd::Signal;
  // The first host line wins as the reason the file ended: the run's message if there is one, else
  // the output error. Both are still printed, apart from a stop's message.
  std::string hostLine = run.message;
  if (!r.stopped && !run.message.empty()) Complain(run.message);
  if (!run.refusalLine.empty()) std::fprintf(stderr, "%s\n", run.refusalLine.c_str());
  if (!run.outputError.empty()) {
    Complain(run.outputError);
    if (hostLine.empty()) hostLine = run.outputError;
  }
  const int status = run.exitStatus;
  // The machine's clock starts again at midnight, so a run that crosses it gives a negative
  // difference, and one day in the clock's units is added.
  int64_t length = int64_t{m.ClockTimeNow()} - start;
  if (length < 0) length += int64_t{0x1800B0} * 256;  // past midnight
  r.exitStatus = status;
  r.frames = front.Frames();
  r.seconds = machine::ClockTimeSeconds(length);
  r.quit = shown.QuitAsked();
  r.ended = HowItEnded(status, r.frames, host.ConsoleLastLine(), hostLine);
  // An output is named only if it exists after the run, the recording before the trace. The error
  // code keeps a failed lookup from throwing; it counts as no file.
  std::error_code ec;
  if (!options.recordPath.empty() && fs::exists(options.recordPath, ec)) r.output = options.recordPath;
  else if (!options.traceFile.empty() && fs::exists(options.traceFile, ec)) r.output = options.traceFile;
  return r;
}

// Rounds to the nearest second and never turns minutes into hours: 125.6 gives 2:06 and 3600 gives
// 60:00.
std::string Clock(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so an insertion does not shift the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567. Three digits or fewer get none.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// The monotonic clock does not jump when the system's time of day is set, so elapsed times and the
// redraw limit stay right.
double MonotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the collection says while it runs: on a terminal, one line redrawn at most ten times a
// second; elsewhere a line as each file finishes.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), onTerminal_(isatty(STDERR_FILENO) != 0), start_(MonotonicSeconds()) {}

  // Before anything else goes to standard error.
  void Clear() {
    // Does nothing unless a progress line stands on the screen, so standard error sent to a file
    // gets no escape codes.
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
  void Frames(uint64_t framesNow) {
    frames_ = framesNow;
    Draw(false);
  }
  void Finished(const FileResult& r) {
    ++done_;
    if (onTerminal_) return Draw(true);
    std::fprintf(stderr, "fliplay: %zu of %zu done: %s (%s frames)\n", done_, total_, NameText(r.name).c_str(),
                 Grouped(r.frames).c_str());
  }
  void Draw(bool now) {
    if (!onTerminal_) return;
    const double t = MonotonicSeconds();
    // A finished file is drawn at once; frame counts wait until a tenth of a second has passed.
    // The initial drawnAt_ of -1 lets the first draw through.
    if (!now && t - drawnAt_ < 0.1) return;
    drawnAt_ = t;
    const double elapsed = t - start_;
    std::string left = "time left unknown";
    // Assumes the remaining files take as long as the finished ones on average: 2 of 5 done after
    // 30 seconds gives 30 * 3 / 2, about 0:45 left. With none done there is nothing to divide by,
    // so the time stays unknown.
    if (done_ > 0) left = "about " + Clock(elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_)) + " left";
    std::fprintf(stderr, "\r\x1b[Kfliplay: %zu of %zu files, %s frames, %s elapsed, %s", done_, total_,
                 Grouped(frames_).c_str(), Clock(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  double Elapsed() const { return MonotonicSeconds() - start_; }

 private:
  std::size_t total_, done_ = 0;
  uint64_t frames_ = 0;
  bool onTerminal_;
  bool drawn_ = false;
  double start_, drawnAt_ = -1;
};

// The total is the number of files asked for, while results holds those that came to an end, so a
// collection stopped early reads as, say, 2 of 5 files.
void Summarize(const std::vector<FileResult>& results, std::size_t total, double elapsed) {
  uint64_t frames = 0;
  for (const FileResult& r : results) {
    std::fprintf(stderr, "fliplay: %s\n", SummaryLine(r).c_str());
    frames += r.frames;
  }
  std::fprintf(stderr, "fliplay: %zu of %zu files, %s frames in %s\n", results.size(), total, Grouped(frames).c_str(),
               Clock(elapsed).c_str());
}

int SummarizeInTurn(const std::vector<FileResult>& results, std::size_t total, double elapsed) {
  Summarize(results, total, elapsed);
  // PlayFile kept silent about a stop, so its line is said here, once, after the summary.
  for (const FileResult& r : results) {
    if (r.stopped) std::fprintf(stderr, "fliplay: %s\n", r.ended.c_str());
    if (r.stopped) break;
  }
  return CollectionStatus(results);
}

// One file after another on one front-end: a run that shows a picture.
int RunInTurn(const Collection& each) {
  std::string error;
  std::unique_ptr<FrontEnd> shown = ChooseFrontEnd(each.runs.front(), error);
  if (!shown) {
    Complain(error);
    return kExitHostFailure;
  }
  Progress progress(each.runs.size());
  const std::vector<FileResult> results =
      PlayInTurn(each, *shown, [&](const FileResult& r) {
        if (!shown->Terminal()) progress.Finished(r);  // nothing between a terminal's lines
      });
  // LentFrontEnd ignores Restore, so this is where the front-end is really given back, before the
  // summary is written.
  shown->Restore();
  progress.Clear();
  return SummarizeInTurn(results, each.runs.size(), progress.Elapsed());
}

// The child's report to the collection, on a pipe: "f FRAMES" lines as it plays, then
// "e STATUS FRAMES SECONDS STOPPED QUIT", the output and how it ended, a line each.
std::string OneLine(std::string text) {
  // ResultOf reads the output and the ending by their place in the report, a line each; a line
  // break inside either would shift what follows.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t at = 0;
  // A write may take only part of the text, so the rest is sent again, and a call interrupted by a
  // signal is repeated. Other failures end the report silently; the parent then works from what
  // arrived and the exit status.
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void RunChild(const HostOptions& options, const std::string& name, int report) {
  std::string error;
  std::unique_ptr<FrontEnd> shown = ChooseFrontEnd(options, error);
  if (!shown) {
    Complain(error);
    // The same three-line form as a finished run, with an empty output line, so that the parent
    // gets the reason through ResultOf.
    WriteAll(report, "e 70 0 0 0 0\n\n" + OneLine(error) + "\n");
    std::fflush(nullptr);
    _exit(kExitHostFailure);
  }
  double said = 0;
  const FileResult r = PlayFile(options, name, *shown, [&](uint32_t frames) {
    const double now = MonotonicSeconds();
    // At most about twenty frame reports a second go to the pipe. The final report carries the
    // exact count, so the skipped ones lose nothing.
    if (now - said < 0.05) return;
    said = now;
    WriteAll(report, "f " + std::to_string(frames) + "\n");
  });
  shown->Restore();
  std::ostringstream line;
  line << "e " << r.exitStatus << ' ' << r.frames << ' ' << r.seconds << ' ' << r.stopped << ' ' << r.quit << '\n'
       << OneLine(r.output) << '\n'
       << OneLine(r.ended) << '\n';
  WriteAll(report, line.str());
  // _exit does not flush the C streams, so they are flushed first. It also skips the exit handlers
  // and static destructors copied from the parent.
  std::fflush(nullptr);
  // A process's exit status holds eight bits; the full value has already gone through the report.
  _exit(r.exitStatus & 0xFF);
}

struct Child {
  pid_t pid = -1;
  std::size_t index = 0;
  // Each becomes -1 once its end of file is read. The child counts as finished when all three are
  // -1, and texts uses the same indices.
  int fds[3] = {-1, -1, -1};  // its standard output, standard error, report
  std::string texts[3];
  uint32_t frames = 0;
};

// Returns false with errno telling why when a pipe or the fork fails, and child is then unchanged.
// On success the parent holds the three read ends; the child's side never returns from here.
bool Start(Child& child, const Collection& each, std::size_t index, const std::vector<Child>& running) {
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  auto closeAll = [&] {
    // close may change errno, which the caller turns into its message, so the first failure's
    // value is kept.
    const int saved = errno;
    for (auto& p : pipes) {
      for (int fd : p) {
        if (fd >= 0) close(fd);
      }
    }
    errno = saved;
    return false;
  };
  for (auto& p : pipes) {
    if (pipe(p) != 0) return closeAll();
  }
  // Text still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return closeAll();
  if (pid == 0) {
    // The child inherits the read ends of its siblings' pipes. Left open here, they would keep
    // those pipes alive even after the collection itself had gone.
    for (const Child& other : running) {
      for (int fd : other.fds) {
        if (fd >= 0) close(fd);
      }
    }
    for (auto& p : pipes) close(p[0]);
    dup2(pipes[0][1], STDOUT_FILENO);
    dup2(pipes[1][1], STDERR_FILENO);
    close(pipes[0][1]);
    close(pipes[1][1]);
    RunChild(each.runs[index], each.files[index], pipes[2][1]);
  }
  child.pid = pid;
  child.index = index;
  for (int k = 0; k < 3; ++k) {
    // The parent must drop its write ends: while one is open, read never reports the end of file
    // and the child would never count as finished.
    close(pipes[k][1]);
    child.fds[k] = pipes[k][0];
  }
  return true;
}

FileResult ResultOf(const Child& child, const std::string& name, int waitStatus) {
  FileResult r;
  r.name = name;
  std::istringstream report(child.texts[2]);
  for (std::string line; std::getline(report, line);) {
    // Skips the frame lines before the final report. For example, "e 0 120 4.2 0 0" gives status
    // 0, 120 frames and 4.2 seconds, neither stopped nor quit; the next two lines are the output
    // and the ending.
    if (!line.starts_with("e ")) continue;
    std::istringstream fields(line.substr(2));
    fields >> r.exitStatus >> r.frames >> r.seconds >> r.stopped >> r.quit;
    std::getline(report, r.output);
    std::getline(report, r.ended);
    return r;
  }
  // It ended without a word: killed, or ended at once by a second signal.
  r.frames = child.frames;
  if (WIFSIGNALED(waitStatus)) {
    // The shell's convention: a child killed by signal 9 gets 137. Being above 128, it also counts
    // as stopped below, as does a child that exits by itself with such a status.
    r.exitStatus = 128 + WTERMSIG(waitStatus);
    r.ended = StopMessage(HostStop{WTERMSIG(waitStatus)});
  } else {
    r.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : kExitHostFailure;
    r.ended = "ended at once with " + std::to_string(r.exitStatus);
  }
  r.stopped = r.exitStatus > 128;
  return r;
}

// The frames of the finished files and of those still playing, as far as they have told.
uint64_t TotalFrames(const std::vector<std::optional<FileResult>>& results, const std::vector<Child>& running) {
  uint64_t frames = 0;
  for (const auto& r : results) frames += r ? r->frames : 0;
  for (const Child& c : running) frames += c.frames;
  return frames;
}

// Up to `jobs` files at once, each in a child process on a machine of its own: their outputs are
// those of one run after another. Each child's standard output and error are passed on whole
// when it ends, so files do not mix their lines.
int RunAtOnce(const Collection& each, unsigned jobs) {
  // Loaded once here, FFmpeg's libraries are every child's without a load of its own: that load
  // is most of what a short file's video costs.
  for (const HostOptions& run : each.runs) {
    if (const auto format = VideoFormatOf(run.recordPath); format && VideoNeedsLibraries(*format)) {
      std::string ignored;
      LoadVideoLibraries(ignored);  // a child that finds none says so itself
      break;
    }
  }
  Progress progress(each.runs.size());
  // One slot per file, filled in whatever order the children end, so the summary keeps the order
  // of the files. A file never started leaves its slot empty.
  std::vector<std::optional<FileResult>> results(each.runs.size());
  std::vector<Child> running;
  std::size_t next = 0;
  std::optional<HostStop> stop;
  // A file whose process cannot start gets a failed result of its own, and the other files go on.
  auto fail = [&](std::size_t index, const std::string& why) {
    FileResult r;
    r.name = each.files[index];
    r.exitStatus = kExitHostFailure;
    r.ended = why;
    progress.Clear();
    Complain(why);
    results[index] = r;
  };
  // After a stop no new file starts, but the loop runs on until the children already playing have
  // ended and their output has been passed on. It needs jobs to be at least 1, since a file starts
  // only while fewer than jobs are running.
  while ((next < each.runs.size() && !stop) || !running.empty()) {
    while (!stop && running.size() < jobs && next < each.runs.size()) {
      Child child;
      if (Start(child, each, next, running)) running.push_back(std::move(child));
      else fail(next, std::string("cannot start a process for the file: ") + std::strerror(errno));
      ++next;
    }
    std::vector<pollfd> waits;
    for (const Child& c : running) {
      for (int fd : c.fds) {
        if (fd >= 0) waits.push_back(pollfd{fd, POLLIN, 0});
      }
    }
    // The wait ends after 100 ms even when the children are silent, so that a stop is noticed and
    // the progress line keeps moving. A signal that interrupts it is no error.
    if (!waits.empty() && poll(waits.data(), waits.size(), 100) < 0 && errno != EINTR) break;
    for (Child& c : running) {
      for (int k = 0; k < 3; ++k) {
        if (c.fds[k] < 0) continue;
        pollfd p{c.fds[k], POLLIN, 0};
        // Asks again without waiting, so that read cannot block on a quiet pipe. A closed pipe
        // counts as ready too, and read then returns 0.
        if (poll(&p, 1, 0) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(c.fds[k], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close(c.fds[k]);
          c.fds[k] = -1;
          continue;
        }
        c.texts[k].append(buffer, static_cast<std::size_t>(n));
        if (k == 2) {
          const std::size_t at = c.texts[2].rfind("f ");
          // A read can end in the middle of a number, "f 12" of "f 1200", so a count is taken only
          // once its line break has arrived; until then the earlier one stands.
          if (at != std::string::npos && c.texts[2].find('\n', at) != std::string::npos) {
            c.frames = static_cast<uint32_t>(std::strtoul(c.texts[2].c_str() + at + 2, nullptr, 10));
          }
        }
      }
    }
    for (auto c = running.begin(); c != running.end();) {
      // With all three pipes at their end the texts are complete, and waitpid then has only the
      // child's last moments to wait for.
      if (c->fds[0] >= 0 || c->fds[1] >= 0 || c->fds[2] >= 0) {
        ++c;
        continue;
      }
      int waitStatus = 0;
      while (waitpid(c->pid, &waitStatus, 0) < 0 && errno == EINTR) {
      }
      // The progress line is erased before the child's own text, and standard output is flushed
      // before standard error is written, so the two keep their order on a shared terminal.
      progress.Clear();
      std::fwrite(c->texts[0].data(), 1, c->texts[0].size(), stdout);
      std::fflush(stdout);
      std::fwrite(c->texts[1].data(), 1, c->texts[1].size(), stderr);
      results[c->index] = ResultOf(*c, each.files[c->index], waitStatus);
      c->frames = 0;  // counted in its result now
      progress.Frames(TotalFrames(results, running));
      progress.Finished(*results[c->index]);
      c = running.erase(c);
    }
    try {
      ThrowIfStopped();
    } catch (const HostStop& s) {
      // The first stop is passed to the children once; later turns of the loop do not send it
      // again.
      if (!stop) {
        stop = s;
        for (const Child& c : running) kill(c.pid, s.signal);
      }
    }
    progress.Frames(TotalFrames(results, running));
  }
  progress.Clear();
  std::vector<FileResult> ended;
  for (auto& r : results) {
    if (r) ended.push_back(std::move(*r));
  }
  Summarize(ended, each.runs.size(), progress.Elapsed());
  if (stop) {
    SayStopped(*stop);
    // The status a shell gives for the signal, 130 for an interrupt (signal 2), whatever the
    // children returned.
    return 128 + stop->signal;
  }
  return CollectionStatus(ended);
}

}  // namespace

// Statuses 3, 0 and a stopped 130 give 130; without the stop they give 3, the first failure in
// file order.
int CollectionStatus(const std::vector<FileResult>& results) {
  for (const FileResult& r : results) {
    if (r.stopped) return r.exitStatus;
  }
  for (const FileResult& r : results) {
    if (r.exitStatus != 0) return r.exitStatus;
  }
  return 0;
}

// The host's line comes before all else. The program's last console line counts only at status 0;
// other statuses get a fixed text, such as "run-time error 002" for 2.
std::string HowItEnded(int exitStatus, uint32_t frames, const std::string& consoleLine, const std::string& hostLine) {
  if (!hostLine.empty()) return hostLine;
  if (exitStatus == 0) {
    if (!consoleLine.empty()) return consoleLine;
    return frames > 0 ? "played" : "ended without a picture";
  }
  if (exitStatus == 255) return "ended by Ctrl-Break or Ctrl-C (255)";
  char text[48];
  std::snprintf(text, sizeof text, "run-time error %03d", exitStatus);
  return text;
}

std::string SummaryLine(const FileResult& r) {
  char length[32];
  std::snprintf(length, sizeof length, "%.2f s", r.seconds);
  return NameText(r.name) + ": " + Grouped(r.frames) + (r.frames == 1 ? " frame, " : " frames, ") + length + ", " +
         (r.output.empty() ? std::string("no output") : NameText(r.output)) + ", " + r.ended;
}

std::vector<FileResult> PlayInTurn(const Collection& each, FrontEnd& shown,
                                   const std::function<void(const FileResult&)>& finished) {
  std::vector<FileResult> results;
  for (std::size_t i = 0; i < each.runs.size(); ++i) {
    results.push_back(PlayFile(each.runs[i], each.files[i], shown, {}));
    if (finished) finished(results.back());
    // The file that was stopped or quit is still in the results, and those after it are not
    // played.
    if (results.back().stopped || results.back().quit) break;
  }
  return results;
}

int RunCollection(const Collection& each) {
  // The first run's display and clock decide for the whole collection, which must hold at least
  // one run.
  const HostOptions& first = each.runs.front();
  // Only what shows nothing can share the cores: a picture is one file at a time.
  if (first.display == Display::None) {
    // Files share the cores only on the virtual clock; on another clock each still gets its own
    // process, but one at a time.
    return RunAtOnce(each, first.clock == machine::ClockKind::Virtual ? each.jobs : 1);
  }
  return RunInTurn(each);
}

}  // namespace fliplay::host
