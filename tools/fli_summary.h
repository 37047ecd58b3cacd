#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fli_inspect.h"

// fliinfo over many files: one line a file (its name, size, frames, header speed and the time
// one pass takes at it, and the verdict) and a total line, or a JSON object each; the
// animations of a folder, found by their header marks; and --check's lines, those of the files
// that do not play.
namespace fliplay::tools {

// What fliinfo's summary says of one file.
struct FileSummary {
  enum class Format { Fli, Flc, Other, NotOpened };
  std::string file;            // the name as given or found
  Format format = Format::NotOpened;
  uint64_t bytes = 0;          // the file's length
  bool headerRead = false;     // frames, speed and the pass's time come from a header
  uint32_t frames = 0;         // the header's frame count
  uint32_t speed = 0;          // the header's speed: FLI speed units, FLC milliseconds
  uint64_t passUnits = 0;      // FLI: the ClockTime units one pass waits
  double frameMs = 0;          // the delay a frame in milliseconds
  double passMs = 0;           // one pass at the header's speed
  bool plays = false;          // `fliplay FILE` plays it
  bool fliFile = false;        // an FLI file, whatever the player does with it
  std::string verdict;         // in fliinfo's words: "plays", the message, the run-time error, ...
  std::optional<Outcome> xms;  // the player's runs, for an FLI file or one with another mark
  std::optional<Outcome> disk;
};

// Judges the file by the listing's own analysis and the player's runs.
FileSummary Summarize(const ByteSource& file, const std::string& name, const InspectOptions& options);
FileSummary NotOpened(const std::string& name, const std::string& error);

// Whether the file's header carries the FLI mark (AF11h) or the FLC mark (AF12h).
bool IsAnimation(const ByteSource& file);

// A name to summarize, or one fliinfo could not look into (error set).
struct Found {
  std::string file;
  std::string error;
};

// The animations in a folder, by their marks whatever their names, in name order; with
// `recursive`, those of its sub-folders too. A file or folder that cannot be read is listed
// with its error.
std::vector<Found> AnimationsIn(const std::filesystem::path& folder, bool recursive);

struct Totals {
  uint32_t files = 0;
  uint64_t bytes = 0;
  uint64_t frames = 0;
  double passMs = 0;
  uint32_t play = 0;

  void Add(const FileSummary& file);
};

// The text forms: "NAME: 534 bytes, 3 frames, speed 4, 0.17 s a pass: plays"; "NAME: VERDICT".
std::string SummaryLine(const FileSummary& file);
std::string CheckLine(const FileSummary& file);
std::string TotalLine(const Totals& totals);
// The JSON objects: type "file" and type "total".
std::string SummaryJson(const FileSummary& file);
std::string TotalJson(const Totals& totals);

}  // namespace fliplay::tools
