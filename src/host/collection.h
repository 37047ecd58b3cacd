#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/frontends/front_end.h"
#include "host/options.h"

namespace fliplay::host {

// How one file of a collection ended, for its summary line.
struct FileResult {
  std::string name;      // the file as typed
  int exitStatus = 0;
  uint32_t frames = 0;   // frames presented
  double seconds = 0;    // the run's length on the emulated clock
  std::string output;    // the recording (else the trace) the run left; empty for none
  std::string ended;     // how it ended: "played", the program's message, the run-time error ...
  bool stopped = false;  // a signal cut it off: the collection ends there
  bool quit = false;     // the user closed the window or struck Ctrl-C: no more files
};

// A collection's exit status: 128 + the signal when one cut it off, else 0 when every run ended
// with 0, else the status of the first that did not.
int CollectionStatus(const std::vector<FileResult>& results);

// What a run's end says in the summary: the program's last console line where it ended on a
// message, its run-time error, the host's line, or "played".
std::string HowItEnded(int exitStatus, uint32_t frames, const std::string& consoleLine, const std::string& hostLine);

// One file's summary line, without "fliplay: ": name, frames, length, output, how it ended.
std::string SummaryLine(const FileResult& result);

// The files one after another on `shown`, each a fresh run of the program on a fresh machine:
// the runs give nothing of the front-end back (the window stays open, titled with the file
// playing), the caller does at the end. Stops after a file a signal cut off, or one where the
// user asked to end everything (FrontEnd::QuitAsked). `finished` is told of each file.
std::vector<FileResult> PlayInTurn(const Collection& each, FrontEnd& shown,
                                   const std::function<void(const FileResult&)>& finished = {});

// Runs `fliplay --each`: the files one at a time on one front-end that stays between them, or,
// in virtual time with --display=none, up to `jobs` at once, each in a process of its own.
// Progress and the summary go to standard error; returns the exit status.
int RunCollection(const Collection& each);

}  // namespace fliplay::host
