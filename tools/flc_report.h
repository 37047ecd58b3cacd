#pragma once

#include <ostream>
#include <string>

#include "flc_reader.h"
#include "fli_inspect.h"

// fliinfo on an FLC file: its header, a line (or JSON object) a frame, and the verdict, which
// points to the converter.
namespace fliplay::tools {

// Whether the file carries the FLC mark (AF12h at bytes 4 and 5).
bool IsFlcFile(const ByteSource& file);

// What fliinfo's summary says of an FLC file: its header, when the reader takes it, and the
// verdict, the converter's answer on it.
struct FlcSummary {
  bool headerRead = false;
  FlcHeader header;
  bool converts = false;
  std::string verdict;
};

FlcSummary SummarizeFlc(const ByteSource& file);

// Lists the file as text or JSON Lines, like fliinfo's FLI output; returns whether the whole
// file could be read and converted.
bool ReportFlc(const ByteSource& file, const std::string& name, bool json, std::ostream& out);

}  // namespace fliplay::tools
