#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "fli_inspect.h"

// fliinfo's two printed forms of the analysis: lines for people, and JSON Lines (one object for
// the header, one a frame, one for the verdict; one "error" object for a file it cannot take).
namespace fliplay::tools {

class TextReport final : public InspectSink {
 public:
  // Refusals go to `err`, as the line of a file that cannot be opened does.
  TextReport(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  void Header(const HeaderInfo& header) override;
  void Frame(const FrameInfo& frame) override;
  void Verdict(const Summary& summary) override;
  void Refused(const Refusal& refusal) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
};

class JsonReport final : public InspectSink {
 public:
  explicit JsonReport(std::ostream& out) : out_(out) {}
  void Header(const HeaderInfo& header) override;
  void Frame(const FrameInfo& frame) override;
  void Verdict(const Summary& summary) override;
  void Refused(const Refusal& refusal) override;
  void OpenFailed(const std::string& file, const std::string& error);

 private:
  std::ostream& out_;
  std::string file_;  // the quoted name of the file being reported
};

// What the player does, in words: "plays", "Runtime error 100 at frame 5: ...".
std::string Describe(const Outcome& outcome);

// An outcome as a JSON object: result, exitStatus, code, message, frame, reason, note.
std::string OutcomeJson(const Outcome& outcome);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace fliplay::tools
