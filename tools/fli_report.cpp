/*
 * Renders the results of an inspection, either as indented text lines or as one JSON object a
 * line. An accepted file is expected to pass through Header, Frame and Verdict in that order, a
 * rejected one through Refused. TextReport keeps nothing between these calls, but JsonReport
 * stores the quoted file name in Header and repeats it in the frame and verdict objects, so Header
 * has to run first. Player outcomes are worded by Describe for text and built by OutcomeJson for
 * JSON; names, reasons and notes enter the JSON through JsonString, which escapes them.
 */
#include "fli_report.h"

#include <cstdio>

namespace fliplay::tools {
namespace {

constexpr std::size_t kTextChunksPerFrame = 16;  // a frame line lists this many, then a count

// The buffer holds 31 characters and the terminator; snprintf cuts a longer number instead of
// writing past it. JsonReport inserts this text unquoted, so it relies on a locale whose decimal
// point is a dot.
std::string Milliseconds(double ms, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, ms);
  return text;
}

// `frames` may hold fewer entries than `count`, the full number. With {2, 5} and a count of 7 the
// text is "frames 2, 5 and 5 more".
std::string FrameList(const std::vector<uint32_t>& frames, uint32_t count) {
  std::string text = count == 1 ? "frame " : "frames ";
  for (std::size_t i = 0; i < frames.size(); ++i) text += (i ? ", " : "") + std::to_string(frames[i]);
  // The comparison also keeps the unsigned subtraction from wrapping when the list is complete.
  if (count > frames.size()) text += " and " + std::to_string(count - frames.size()) + " more";
  return text;
}

// Builds the name, the size field, then a mark for any fit but Exact. A type without a name falls
// back to its number: type 99 with size 40 and no layout gives "type 99 40 [no layout]".
std::string ChunkText(const ChunkInfo& c) {
  const char* name = ChunkTypeName(c.type);
  std::string text = name ? name : "type " + std::to_string(c.type);
  text += " " + std::to_string(c.sizeField);
  switch (c.fit) {
    case ChunkInfo::Fit::Exact: break;
    case ChunkInfo::Fit::Padded: text += " [pad]"; break;
    // The size field is already printed, so adding the payload length shows both sides of the
    // disagreement.
    case ChunkInfo::Fit::SizeDisagrees: text += " [payload " + std::to_string(c.payloadBytes) + "]"; break;
    case ChunkInfo::Fit::UnknownSkipped: text += " [no layout, skipped]"; break;
    case ChunkInfo::Fit::UnknownDropped: text += " [no layout]"; break;
    case ChunkInfo::Fit::PastTheData: text += " [past the data]"; break;
  }
  return text;
}

std::string PaddingText(const Summary& s) {
  // Picks noun and verb phrase by the same number, so 1 gives "1 chunk with an odd payload
  // carries" and 3 gives "3 chunks with an odd payload carry".
  const auto chunks = [](uint32_t n, const char* one, const char* more) {
    return std::to_string(n) + (n == 1 ? " chunk " : " chunks ") + (n == 1 ? one : more);
  };
  switch (s.padding) {
    case Padding::Even:
      return "even, as the authoring tools write it: " + chunks(s.paddedChunks, "with an odd payload carries", "with an odd payload carry") +
             " a pad byte counted in the size field, which fliplay passes over";
    case Padding::None:
      return "none: " + chunks(s.unpaddedOddChunks, "with an odd payload has", "with an odd payload have") + " no pad byte";
    case Padding::Mixed:
      return "mixed: " + chunks(s.paddedChunks, "with an odd payload carries", "with an odd payload carry") +
             " a pad byte, " + std::to_string(s.unpaddedOddChunks) + (s.unpaddedOddChunks == 1 ? " does not" : " do not");
    case Padding::NotNeeded:
      return "not needed: no chunk has an odd payload";
  }
  return "";
}

// Each piece of a JSON object as `"name":value`.
std::string Field(std::string_view name, const std::string& value) { return JsonString(name) + ":" + value; }
// Takes an unsigned value; a negative one would wrap to a huge number, so fields that can be
// negative must not come through here.
std::string Number(uint64_t n) { return std::to_string(n); }
std::string Bool(bool b) { return b ? "true" : "false"; }
// A plain function, so `value` is built even when `present` is false. Callers must pass an
// expression that is valid in both cases.
std::string OrNull(bool present, const std::string& value) { return present ? value : "null"; }

std::string Strings(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + JsonString(items[i]);
  return text + "]";
}

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
  // numbers.
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  // Requires i < text.size(), which the loop in JsonString guarantees.
  const uint8_t lead = byte(i);
  std::size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so the lead
  // ranges leave them out.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // yields 0.
  if (length > text.size() - i) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and ends as
    // 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes
  // must reach, and is refused.
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

// Frame 0 stands for a failure before any frame, worded "at start-up". The note is added in
// brackets to every kind but Fault, which gives its reason alone, without a place.
std::string Describe(const Outcome& o) {
  const std::string where = o.frame == 0 ? "at start-up" : "at frame " + std::to_string(o.frame);
  const std::string note = o.note.empty() ? "" : " (" + o.note + ")";
  switch (o.kind) {
    case Outcome::Kind::Plays: return "plays" + note;
    case Outcome::Kind::RuntimeError:
      return "Runtime error " + std::to_string(o.code) + " " + where + ": " + o.reason + note;
    case Outcome::Kind::Message: return "\"" + o.message + "\" " + where + ", exit status 0: " + o.reason + note;
    case Outcome::Kind::Fault: return "no verdict, " + o.reason;
  }
  return "";
}

// The set of keys is the same for every outcome; those that do not apply are null. A failure at
// start-up therefore has frame 0, while an outcome that plays has frame null.
std::string OutcomeJson(const Outcome& o) {
  const bool plays = o.kind == Outcome::Kind::Plays;
  const char* result = plays                                    ? "plays"
                       : o.kind == Outcome::Kind::RuntimeError ? "runtime-error"
                       : o.kind == Outcome::Kind::Message      ? "message"
                                                               : "fault";
  return "{" + Field("result", JsonString(result)) + "," + Field("exitStatus", Number(o.exitStatus)) + "," +
         Field("code", OrNull(o.kind == Outcome::Kind::RuntimeError, Number(o.code))) + "," +
         Field("message", OrNull(o.kind == Outcome::Kind::Message, JsonString(o.message))) + "," +
         Field("frame", OrNull(!plays, Number(o.frame))) + "," + Field("reason", OrNull(!plays, JsonString(o.reason))) +
         "," + Field("note", OrNull(!o.note.empty(), JsonString(o.note))) + "}";
}

// Advances by a whole UTF-8 sequence when one is valid and by a single byte otherwise, so a bad
// byte cannot swallow the good text behind it.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
      // The sequence is copied unescaped. `continue` skips the single step at the loop's end,
      // which would otherwise drop the byte after it.
      out.append(text.substr(i, length));
      i += length;
      continue;
    } else {
      // One replacement for each rejected byte: two stray bytes in a row give two of them.
      out += "\\ufffd";
    }
    ++i;
  }
  return out + "\"";
}

void TextReport::Header(const HeaderInfo& h) {
  out_ << h.file << ": " << h.bytes << " bytes\n"
       << "  header: size " << h.fileSize << ", frames " << h.frameCount << ", " << h.width << " x " << h.height
       << ", speed " << h.speed << " = " << h.delayUnits << " clock units = " << Milliseconds(h.delayMs, 1)
       << " ms a frame\n";
}

// Prints as much as the frame's header allows, from a truncated header up to the chunk list, then
// the problems on lines of their own.
void TextReport::Frame(const FrameInfo& f) {
  out_ << "  frame " << f.index << " at " << f.offset << ": ";
  // With fewer than the 16 header bytes the size and chunk count are not complete, so neither is
  // printed; JsonReport writes null for them under the same condition.
  if (f.bytesInFile < 16) {
    out_ << f.bytesInFile << " bytes of its header";
  } else {
    out_ << f.frameSize << " bytes, ";
    if (!f.chunksExamined) {
      out_ << "ChunkCount " << f.chunkCount << ", not examined";
    } else if (f.frameSize == 16 && f.chunks.empty()) {
      // The size is that of the header alone and no chunk was found; the header's chunk count is
      // not shown in this case.
      out_ << "no chunk data";
    } else {
      // This is the count from the frame header, while the list below holds the chunks actually
      // found, so the two numbers can differ.
      out_ << f.chunkCount << (f.chunkCount == 1 ? " chunk" : " chunks");
      for (std::size_t i = 0; i < f.chunks.size() && i < kTextChunksPerFrame; ++i) {
        out_ << (i ? ", " : ": ") << ChunkText(f.chunks[i]);
      }
      // Counts the chunks found, not those declared: 20 entries print 16 and then " and 4 more".
      if (f.chunks.size() > kTextChunksPerFrame) out_ << " and " << f.chunks.size() - kTextChunksPerFrame << " more";
    }
  }
  if (f.ring) out_ << " (ring frame)";
  out_ << "\n";
  for (const std::string& problem : f.problems) out_ << "    ! " << problem << "\n";
}

// The padding and player lines are printed for every file; the others appear only when there is
// something to tell.
void TextReport::Verdict(const Summary& s) {
  out_ << "  padding: " << PaddingText(s) << "\n";
  if (!s.unknownTypes.empty()) {
    out_ << "  unknown chunk types:";
    const char* separator = " ";
    for (const auto& [type, chunks] : s.unknownTypes) {
      out_ << separator << type << " (" << chunks << (chunks == 1 ? " chunk)" : " chunks)");
      separator = ", ";
    }
    out_ << "; fliplay skips such a chunk by its size field\n";
  }
  if (s.sizeDisagreements > 0) {
    out_ << "  size fields: chunks in " << FrameList(s.sizeDisagreeFrames, s.sizeDisagreements)
         << " have a size field that disagrees with the payload; fliplay reads by the payload\n";
  }
  if (s.malformedFrameCount > 0) {
    out_ << "  malformed: " << FrameList(s.malformedFrames, s.malformedFrameCount)
         << ": the decoder applies what lies inside the chunk data and drops the rest\n";
  }
  for (const std::string& note : s.notes) out_ << "  note: " << note << "\n";
  // Equal outcomes share one line, so two lines here mean that the two runs really differ.
  if (s.xms == s.disk) {
    out_ << "  player with XMS and with -D: " << Describe(s.xms) << "\n";
  } else {
    out_ << "  player with XMS: " << Describe(s.xms) << "\n  player with -D: " << Describe(s.disk) << "\n";
  }
  // The speed option is mentioned only if it changes at least one of the two outcomes. Inside,
  // equal results are merged again.
  if (s.xmsSpeedOption != s.xms || s.diskSpeedOption != s.disk) {
    if (s.xmsSpeedOption == s.diskSpeedOption) {
      out_ << "  player with -Snn: " << Describe(s.xmsSpeedOption) << "\n";
    } else {
      out_ << "  player with -Snn and XMS: " << Describe(s.xmsSpeedOption) << "\n  player with -Snn and -D: "
           << Describe(s.diskSpeedOption) << "\n";
    }
  }
}

// Uses the error stream, unlike JsonReport, which keeps refusals among its other objects on the
// normal output.
void TextReport::Refused(const Refusal& r) {
  err_ << "fliinfo: " << r.file << ": not an FLI file: " << r.reason << "; fliplay: " << Describe(r.player) << "\n";
}

void JsonReport::Header(const HeaderInfo& h) {
  // Quoted once here and inserted as it stands by Frame and Verdict, which must not quote it
  // again.
  file_ = JsonString(h.file);
  out_ << "{" << Field("type", "\"header\"") << "," << Field("file", file_) << "," << Field("bytes", Number(h.bytes))
       << "," << Field("size", Number(h.fileSize)) << "," << Field("frames", Number(h.frameCount)) << ","
       << Field("width", Number(h.width)) << "," << Field("height", Number(h.height)) << ","
       << Field("speed", Number(h.speed)) << "," << Field("delayUnits", Number(h.delayUnits)) << ","
       << Field("delayMs", Milliseconds(h.delayMs, 3)) << "}\n";
}

// Lists every chunk, without the limit that the text form sets.
void JsonReport::Frame(const FrameInfo& f) {
  std::string chunks = "[";
  for (std::size_t i = 0; i < f.chunks.size(); ++i) {
    const ChunkInfo& c = f.chunks[i];
    // Null for a type without a name. Because OrNull's arguments are evaluated either way, the
    // call below substitutes "" to keep JsonString from receiving a null pointer.
    const char* name = ChunkTypeName(c.type);
    // A negative payload length means there is none to report and becomes null. It goes through
    // std::to_string because Number would wrap it while the argument is built.
    chunks += (i ? ",{" : "{") + Field("offset", Number(c.offset)) + "," + Field("type", Number(c.type)) + "," +
              Field("name", OrNull(name != nullptr, JsonString(name ? name : ""))) + "," +
              Field("size", Number(c.sizeField)) + "," +
              Field("payload", OrNull(c.payloadBytes >= 0, std::to_string(c.payloadBytes))) + "," +
              Field("fit", JsonString(FitName(c.fit))) + "}";
  }
  chunks += "]";
  out_ << "{" << Field("type", "\"frame\"") << "," << Field("file", file_) << "," << Field("index", Number(f.index))
       << "," << Field("ring", Bool(f.ring)) << "," << Field("offset", Number(f.offset)) << ","
       << Field("size", OrNull(f.bytesInFile >= 16, Number(f.frameSize))) << ","
       << Field("bytesInFile", Number(f.bytesInFile)) << ","
       << Field("chunkCount", OrNull(f.bytesInFile >= 16, Number(f.chunkCount))) << ","
       << Field("chunksExamined", Bool(f.chunksExamined)) << "," << Field("chunks", chunks) << ","
       << Field("unusedBytes", Number(f.unusedBytes)) << "," << Field("decoderStops", Bool(f.decoderStops)) << ","
       << Field("problems", Strings(f.problems)) << "}\n";
}

void JsonReport::Verdict(const Summary& s) {
  std::string unknown = "{";
  for (const auto& [type, chunks] : s.unknownTypes) {
    // A length above 1 means an entry already follows the brace, so a comma is due. JSON keys must
    // be strings, hence the type number is quoted: {"99":2} is two chunks of type 99.
    unknown += (unknown.size() > 1 ? "," : "") + Field(std::to_string(type), Number(chunks));
  }
  unknown += "}";
  out_ << "{" << Field("type", "\"verdict\"") << "," << Field("file", file_) << ","
       << Field("framesListed", Number(s.framesListed)) << "," << Field("framesExpected", Number(s.framesExpected))
       << "," << Field("padding", JsonString(PaddingName(s.padding))) << ","
       << Field("paddedChunks", Number(s.paddedChunks)) << ","
       << Field("unpaddedOddChunks", Number(s.unpaddedOddChunks)) << ","
       << Field("sizeDisagreements", Number(s.sizeDisagreements)) << "," << Field("unknownTypes", unknown) << ","
       << Field("malformedFrames", Number(s.malformedFrameCount)) << ","
       << Field("trailingBytes", Number(s.trailingBytes)) << "," << Field("notes", Strings(s.notes)) << ","
       << Field("xms", OutcomeJson(s.xms)) << "," << Field("disk", OutcomeJson(s.disk)) << ","
       << Field("xmsSpeedOption", OutcomeJson(s.xmsSpeedOption)) << ","
       << Field("diskSpeedOption", OutcomeJson(s.diskSpeedOption)) << "}\n";
}

// Quotes the refusal's own file name rather than using file_, so it does not depend on an earlier
// Header call.
void JsonReport::Refused(const Refusal& r) {
  out_ << "{" << Field("type", "\"error\"") << "," << Field("file", JsonString(r.file)) << ","
       << Field("error", JsonString("not an FLI file: " + r.reason)) << "," << Field("player", OutcomeJson(r.player))
       << "}\n";
}

// Not part of the InspectSink interface; the caller invokes it directly when there is no file to
// inspect. With no player outcome to give, "player" is null.
void JsonReport::OpenFailed(const std::string& file, const std::string& error) {
  out_ << "{" << Field("type", "\"error\"") << "," << Field("file", JsonString(file)) << ","
       << Field("error", JsonString("cannot open: " + error)) << "," << Field("player", "null") << "}\n";
}

}  // namespace fliplay::tools
