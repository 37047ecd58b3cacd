// fliinfo: lists an FLI file's header, frames and chunks, and says what fliplay does with it;
// for many files or a folder, a line a file and a total.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "flc_report.h"
#include "fli_inspect.h"
#include "fli_report.h"
#include "fli_summary.h"

namespace {

// The exit statuses of sysexits.h: a wrong command line, and output that cannot be written.
constexpr int kExitUsage = 64;
// Replaces the 0 or 1 earned by the files once std::cout has failed, since a listing cut short
// can't be relied on for either answer.
constexpr int kExitOutput = 74;

// Goes to standard output for --help and to standard error after a wrong command line. The range
// that --xms accepts is checked in main, so a change there needs one here.
constexpr const char* kUsage =
    "usage: fliinfo [--json] [--summary] [--check] [-r] [--xms=KB] [--] FILE|FOLDER...\n"
    "Lists an FLI file's header, its frames with their chunks, and what fliplay does with it,\n"
    "found by running the player on it in emulated time: plays, or which frame ends it with which\n"
    "message or run-time error, with XMS (the default) and with -D; and whether its chunks carry\n"
    "the authoring tools' pad bytes. With several files, a folder or --summary: one line a file\n"
    "(name, size, frames, header speed and the time one pass takes at it, and the verdict) and a\n"
    "total line. A folder stands for the animations in it, found by their header marks (FLI\n"
    "AF11h, FLC AF12h), whatever their names.\n"
    "  --json     JSON Lines: for one file, one object for the header, one a frame, one for the\n"
    "             verdict; for many, one object a file and one for the total\n"
    "  --summary  one line a file and a total line, for one file too\n"
    "  --check    print nothing and exit 0 when every file plays; else one line a file that does\n"
    "             not (its name and the verdict), and exit 1\n"
    "  -r         the animations of a folder's sub-folders too\n"
    "  --xms=KB   the free extended memory to judge the XMS upload by (default 65535, as fliplay)\n"
    "  --help, --version\n"
    "An FLC file is listed by our FLC reader: its header, its frames and how to convert it.\n"
    "Exit status: 0, or 1 when a file cannot be opened or is not an FLI file (an FLC file\n"
    "included), and with --check when a file does not play; 64 for a wrong command line.\n";

// Hands back the exit status so that main can report the mistake and leave in one statement.
int UsageError(const std::string& message) {
  std::cerr << "fliinfo: " << message << "\n" << kUsage;
  return kExitUsage;
}

// Many files: a line (or an object) a file and the total; or, with --check, the lines of the
// files that do not play.
int SummarizeAll(const std::vector<fliplay::tools::Found>& found, const fliplay::tools::InspectOptions& options, bool json,
                 bool check) {
  namespace tools = fliplay::tools;
  // Only the totals and the status carry over from one file to the next; the open file, its
  // summary and its error are new on each turn, so each file is closed before the next is opened.
  tools::Totals totals;
  int status = 0;
  for (const tools::Found& item : found) {
    tools::FileSummary summary;
    // A found item can arrive with an error already set. It is then not opened, but still gets its
    // line and its place in the total through NotOpened.
    std::string error = item.error;
    std::unique_ptr<tools::FileSource> file;
    if (error.empty()) {
      file = tools::FileSource::Open(item.file, error);
      if (!file) error = "cannot open: " + error;
    }
    if (file) {
      try {
        summary = tools::Summarize(*file, item.file, options);
      } catch (const std::bad_alloc&) {
        // The player's run holds the whole file in memory.
        summary = tools::NotOpened(item.file, "too large to hold in memory");
        // NotOpened is given only the name and the message, so the size is filled in here from the
        // file, which is still open.
        summary.bytes = file->Size();
      }
    } else {
      summary = tools::NotOpened(item.file, error);
    }
    // Added ahead of the --check filter, so files that could not be opened are counted too.
    totals.Add(summary);
    // The two modes fail on different grounds. With --check it is a file that does not play;
    // otherwise only one that is not an FLI file, so an FLI that stops with a run-time error is
    // listed and leaves the status at 0.
    if (check) {
      if (!summary.plays) {
        status = 1;
        std::cout << (json ? tools::SummaryJson(summary) : tools::CheckLine(summary)) << "\n";
      }
    } else {
      if (!summary.fliFile) status = 1;
      std::cout << (json ? tools::SummaryJson(summary) : tools::SummaryLine(summary)) << "\n";
    }
    // Flushing after each file shows its line before the next, possibly long, run starts, and
    // makes a failed write show in the state of std::cout, which main tests after this function
    // returns.
    std::cout.flush();
  }
  if (!check) std::cout << (json ? tools::TotalJson(totals) : tools::TotalLine(totals)) << "\n";
  return status;
}

}  // namespace

// Reads the options, expands folders into their animations, then takes one of two paths:
// SummarizeAll for a line a file, or the full listing of a single file through a report sink.
int main(int argc, char** argv) {
  bool json = false;
  bool summaryAsked = false;
  bool check = false;
  bool recursive = false;
  fliplay::tools::InspectOptions options;
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The only option with a single dash, so it is tested ahead of the next branch, which takes
    // any other word without two dashes as a file name: -x is a file, and so is -r after a bare
    // --.
    if (!optionsEnd && arg == "-r") {
      recursive = true;
    } else if (optionsEnd || !arg.starts_with("--")) {
      files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--help") {
      // Acts as soon as it is reached: a wrong option before it is still an error, and whatever
      // follows is not looked at.
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "fliinfo " FLIPLAY_VERSION "\n";
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--summary") {
      summaryAsked = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg.starts_with("--xms=")) {
      const std::string_view value = arg.substr(6);
      unsigned kb = 0;
      // The whole value has to be a number: 12k stops at the k and is refused, -1 is no unsigned
      // number, and 70000 parses but is over 65535, the most that the 16-bit option holds.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kb);
      if (value.empty() || error != std::errc{} || end != value.data() + value.size() || kb > 65535) {
        return UsageError("--xms: '" + std::string(value) + "' is not a size in KB from 0 to 65535");
      }
      options.xmsFreeKb = static_cast<uint16_t>(kb);
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (files.empty()) return UsageError("no file given");

  // A folder stands for its animations; many files get a line each.
  std::vector<fliplay::tools::Found> found;
  // Kept apart from the number of animations found, so a folder holding one animation, or none,
  // still gets the summary form.
  bool folderGiven = false;
  for (const std::string& name : files) {
    std::error_code error;
    // With an error code this returns false instead of throwing, so a name that does not exist is
    // passed on as a file and gets its message when opening it fails.
    if (std::filesystem::is_directory(name, error)) {
      folderGiven = true;
      const auto inFolder = fliplay::tools::AnimationsIn(name, recursive);
      found.insert(found.end(), inFolder.begin(), inFolder.end());
    } else {
      found.push_back({name, ""});
    }
  }
  if (check || summaryAsked || folderGiven || files.size() > 1) {
    const int status = SummarizeAll(found, options, json, check);
    if (!std::cout) {
      std::cerr << "fliinfo: cannot write the output\n";
      return kExitOutput;
    }
    return status;
  }

  fliplay::tools::TextReport text(std::cout, std::cerr);
  fliplay::tools::JsonReport jsonReport(std::cout);
  // The cast gives both arms of the choice one type, the common sink. The JSON report also keeps
  // its own name because OpenFailed is called on it directly.
  fliplay::tools::InspectSink& sink = json ? static_cast<fliplay::tools::InspectSink&>(jsonReport) : text;
  int status = 0;
  // Exactly one name is left here, as several names or a folder have taken the summary path above;
  // a continue therefore ends the listing.
  for (const std::string& name : files) {
    std::string error;
    const auto file = fliplay::tools::FileSource::Open(name, error);
    if (!file) {
      if (json) jsonReport.OpenFailed(name, error);
      else std::cerr << "fliinfo: " << name << ": cannot open: " << error << "\n";
      status = 1;
      continue;
    }
    try {
      // Asked before Inspect, so that an FLC file gets the FLC listing and never reaches the FLI
      // inspection.
      if (fliplay::tools::IsFlcFile(*file)) {
        // Not an FLI file, so 1 as for any other; its listing points to the converter.
        fliplay::tools::ReportFlc(*file, name, json, std::cout);
        status = 1;
      } else if (!fliplay::tools::Inspect(*file, name, options, sink)) {
        status = 1;
      }
    } catch (const std::bad_alloc&) {
      // The player's run holds the whole file in memory.
      std::cerr << "fliinfo: " << name << ": too large to hold in memory\n";
      status = 1;
    }
    std::cout.flush();
  }
  if (!std::cout) {
    std::cerr << "fliinfo: cannot write the output\n";
    return kExitOutput;
  }
  return status;
}
