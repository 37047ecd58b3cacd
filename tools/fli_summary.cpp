/*
 * Condenses a whole animation file into one FileSummary, finds such files in folders, and formats
 * summaries and totals as text or JSON. AnimationsIn walks a folder and returns names, some with
 * an error instead of a file to read. Summarize handles an FLC file by itself and sends the rest
 * through Inspect with a sink that keeps the header, verdict or refusal. The line and JSON
 * functions work from the finished FileSummary alone, and Totals adds such summaries up.
 */
#include "fli_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "flc_report.h"
#include "fli/records.h"
#include "fli_report.h"

namespace fliplay::tools {
namespace {

namespace fs = std::filesystem;

// The analysis keeps the header and the verdict; the frames are not needed for one line.
struct Kept final : InspectSink {
  // Each stays empty until its callback runs. Summarize reads the refusal after Inspect returns
  // false, and the header and summary after it returns true.
  std::optional<HeaderInfo> header;
  std::optional<Summary> summary;
  std::optional<Refusal> refusal;
  void Header(const HeaderInfo& h) override { header = h; }
  void Frame(const FrameInfo&) override {}
  void Verdict(const Summary& s) override { summary = s; }
  void Refused(const Refusal& r) override { refusal = r; }
};

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Counted(uint64_t n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

// Takes milliseconds: 171.4 becomes "0.17 s".
std::string Seconds(double ms) { return Fixed(ms / 1000.0, 2) + " s"; }

std::string Field(std::string_view name, const std::string& value) { return JsonString(name) + ":" + value; }
std::string Number(uint64_t n) { return std::to_string(n); }
std::string OrNull(bool present, const std::string& value) { return present ? value : "null"; }

// Folders already walked, by device and inode, so a loop of bind mounts ends.
using Visited = std::set<std::pair<uint64_t, uint64_t>>;

// Appends to `found` in path order, with a sub-folder's files at the place where the folder itself
// sorts.
void Walk(const fs::path& folder, bool recursive, Visited& visited, std::vector<Found>& found) {
  struct stat info {};
  // stat follows links, so the same folder reached by two paths has one identity. If stat fails
  // the walk goes on, and the directory iterator below reports the error.
  if (::stat(folder.c_str(), &info) == 0 && !visited.emplace(info.st_dev, info.st_ino).second) return;
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  // Uses the error_code forms so that an unreadable folder does not throw. An error midway ends
  // the loop, and the entries gathered so far are dropped in favour of one error entry.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  if (error) {
    found.push_back({folder.string(), "cannot open: " + error.message()});
    return;
  }
  // The system returns directory entries in no fixed order; sorting keeps the output the same from
  // run to run.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& entry : entries) {
    std::error_code ignored;
    // A folder reached through a link is not walked: links can make a loop.
    if (fs::is_directory(entry.symlink_status(ignored))) {
      if (recursive) Walk(entry.path(), recursive, visited, found);
      continue;
    }
    // This test follows links, so a link to a file is accepted while a link to a folder is passed
    // over. Pipes and devices are left out before Open, which might block on them.
    if (!entry.is_regular_file(ignored)) continue;
    std::string why;
    const auto file = FileSource::Open(entry.path(), why);
    if (!file) {
      // Listed although its marks are unknown, so that an unreadable file is not silently missing
      // from the result.
      found.push_back({entry.path().string(), "cannot open: " + why});
    } else if (IsAnimation(*file)) {
      found.push_back({entry.path().string(), ""});
    }
  }
}

}  // namespace

bool IsAnimation(const ByteSource& file) {
  // Just long enough to reach the end of the two-byte mark. A shorter file fails the length
  // comparison and is not taken for an FLI.
  uint8_t head[fli::FliHeader::kMagic + 2] = {};
  const bool fli = file.ReadAt(0, head) == sizeof head && fli::Word(head + fli::FliHeader::kMagic) == fli::FliHeader::kMagicValue;
  return fli || IsFlcFile(file);
}

FileSummary Summarize(const ByteSource& file, const std::string& name, const InspectOptions& options) {
  FileSummary f;
  f.file = name;
  f.bytes = file.Size();
  // Tested first, so an FLC file does not reach Inspect: its xms and disk stay empty and plays
  // stays false.
  if (IsFlcFile(file)) {
    f.format = FileSummary::Format::Flc;
    const FlcSummary flc = SummarizeFlc(file);
    f.verdict = flc.verdict;
    if (flc.headerRead) {
      // The FLC's speed is the milliseconds a frame; a pass shows its frames, the ring frame
      // leading back.
      f.headerRead = true;
      f.frames = flc.header.frames;
      f.speed = flc.header.speed;
      f.frameMs = flc.header.speed;
      // Ten frames at 40 ms give a pass of 400 ms.
      f.passMs = f.frameMs * f.frames;
    }
    return f;
  }
  Kept kept;
  // A false return relies on Refused having been called, since the refusal is dereferenced without
  // a test.
  if (!Inspect(file, name, options, kept)) {
    f.format = FileSummary::Format::Other;
    f.xms = f.disk = kept.refusal->player;
    f.verdict = "not an FLI file: " + kept.refusal->reason + "; fliplay: " + Describe(kept.refusal->player);
    return f;
  }
  // Likewise, a true return relies on both Header and Verdict having been called.
  const HeaderInfo& h = *kept.header;
  const Summary& s = *kept.summary;
  f.format = FileSummary::Format::Fli;
  f.fliFile = true;
  f.headerRead = true;
  f.frames = h.frameCount;
  f.speed = h.speed;
  // The player waits the header's delay after each frame of a pass, frame 1 left out.
  const uint32_t passFrames = s.framesExpected - 1;
  // framesExpected must be at least 1, or the unsigned subtraction above wraps. Four expected
  // frames make three waits, which at a delay of 50 ms is 150 ms. Widening first keeps the product
  // from overflowing 32 bits.
  f.passUnits = uint64_t{passFrames} * h.delayUnits;
  f.frameMs = h.delayMs;
  f.passMs = passFrames * h.delayMs;
  f.xms = s.xms;
  f.disk = s.disk;
  // Only the XMS run decides this flag; a different result from disk shows up in the verdict text
  // below.
  f.plays = s.xms.kind == Outcome::Kind::Plays;
  f.verdict = Describe(s.xms);
  if (s.disk != s.xms) f.verdict += "; with -D: " + Describe(s.disk);
  return f;
}

// The format keeps its default, NotOpened, which the line and JSON functions test for.
FileSummary NotOpened(const std::string& name, const std::string& error) {
  FileSummary f;
  f.file = name;
  f.verdict = error;
  return f;
}

// The visited set lasts for one call, so two calls on overlapping folders can return the same file
// twice.
std::vector<Found> AnimationsIn(const fs::path& folder, bool recursive) {
  std::vector<Found> found;
  Visited visited;
  Walk(folder, recursive, visited, found);
  return found;
}

// Files that could not be opened count too; their other numbers are zero.
void Totals::Add(const FileSummary& file) {
  ++files;
  bytes += file.bytes;
  frames += file.frames;
  passMs += file.passMs;
  if (file.plays) ++play;
}

std::string SummaryLine(const FileSummary& f) {
  std::string line = f.file + ": ";
  if (f.format == FileSummary::Format::NotOpened) return line + f.verdict;
  line += Counted(f.bytes, "byte", "bytes");
  if (f.format == FileSummary::Format::Flc) line += ", FLC";
  // Without a header the frame, speed and time fields are still zero and would mislead, so the
  // line goes straight to the verdict.
  if (f.headerRead) {
    line += ", " + Counted(f.frames, "frame", "frames") + ", speed " + std::to_string(f.speed) +
            (f.format == FileSummary::Format::Flc ? " ms" : "") + ", " + Seconds(f.passMs) + " a pass";
  }
  return line + ": " + f.verdict;
}

// Does not look at `plays`; choosing which files get a line is left to the caller.
std::string CheckLine(const FileSummary& f) { return f.file + ": " + f.verdict; }

std::string TotalLine(const Totals& t) {
  // Cannot wrap as long as the totals come from Add, which raises `play` only together with
  // `files`. Five files with four that play end in "4 play, 1 does not".
  const uint32_t rest = t.files - t.play;
  return "total: " + Counted(t.files, "file", "files") + ", " + Counted(t.bytes, "byte", "bytes") + ", " +
         Counted(t.frames, "frame", "frames") + ", " + Seconds(t.passMs) + " for a pass of each; " +
         std::to_string(t.play) + (t.play == 1 ? " plays, " : " play, ") + std::to_string(rest) +
         (rest == 1 ? " does not" : " do not");
}

std::string SummaryJson(const FileSummary& f) {
  using Format = FileSummary::Format;
  const bool opened = f.format != Format::NotOpened;
  // Null covers both an unopened file and one with another mark; "bytes" tells them apart, being
  // null only for the unopened one.
  const char* format = f.format == Format::Fli ? "\"FLI\"" : f.format == Format::Flc ? "\"FLC\"" : "null";
  // The keys are the same for every file, with null for what is unknown. passUnits has a value for
  // FLI files only, since an FLC's delay is already in milliseconds.
  return "{" + Field("type", "\"file\"") + "," + Field("file", JsonString(f.file)) + "," + Field("format", format) + "," +
         Field("bytes", OrNull(opened, Number(f.bytes))) + "," + Field("frames", OrNull(f.headerRead, Number(f.frames))) +
         "," + Field("speed", OrNull(f.headerRead, Number(f.speed))) + "," +
         Field("frameMs", OrNull(f.headerRead, Fixed(f.frameMs, 3))) + "," +
         Field("passUnits", OrNull(f.format == Format::Fli, Number(f.passUnits))) + "," +
         Field("passMs", OrNull(f.headerRead, Fixed(f.passMs, 3))) + "," + Field("plays", f.plays ? "true" : "false") +
         "," + Field("fliFile", f.fliFile ? "true" : "false") + "," + Field("verdict", JsonString(f.verdict)) + "," +
         Field("xms", f.xms ? OutcomeJson(*f.xms) : "null") + "," + Field("disk", f.disk ? OutcomeJson(*f.disk) : "null") +
         "}";
}

std::string TotalJson(const Totals& t) {
  return "{" + Field("type", "\"total\"") + "," + Field("files", Number(t.files)) + "," + Field("bytes", Number(t.bytes)) +
         "," + Field("frames", Number(t.frames)) + "," + Field("passMs", Fixed(t.passMs, 3)) + "," +
         Field("play", Number(t.play)) + "," + Field("doNotPlay", Number(t.files - t.play)) + "}";
}

}  // namespace fliplay::tools
