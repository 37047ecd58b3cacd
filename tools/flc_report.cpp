/*
 * Lists an FLC file for fliinfo, as text or JSON Lines, or boils it down to a summary. Both entry
 * points load the whole file through ReadFlc, and the reader it returns looks into the caller's
 * byte vector, so that vector has to stay alive and unchanged while the reader is in use. The
 * verdict comes from running the real conversion on the same bytes and dropping its output, so a
 * report costs a full conversion in time and memory.
 */
#include "flc_report.h"

#include <optional>
#include <vector>

#include "fli_convert.h"
#include "fli_report.h"

namespace fliplay::tools {
namespace {

constexpr const char* kVerdict = "an FLC animation: the player refuses it; `flimake --from=FILE OUT.FLI` converts it";

// The name is quoted here but the value goes in as it stands, so it must already be JSON: a
// number, null, an object, or a string that has been through JsonString.
std::string Field(std::string_view name, const std::string& value) { return JsonString(name) + ":" + value; }
std::string Number(uint64_t n) { return std::to_string(n); }

std::string ChunkName(uint16_t type) {
  const char* name = FlcChunkName(type);
  return name ? name : "type " + std::to_string(type);
}

// What fliinfo says of the file: the converter's answer on it.
struct FlcVerdict {
  bool converts = false;
  std::string text;
};

// Scale takes a picture of any size, so this trial can't stop for want of a fit mode; a failure
// here comes from reading or converting the data, and its message goes into the text.
FlcVerdict VerdictOf(std::span<const uint8_t> bytes, const FlcHeader& h) {
  const ConvertResult result = ConvertToFli(bytes, FitMode::Scale);
  if (result.status != ConvertResult::Status::Converted) {
    return {false, "an FLC animation: the player refuses it, and `flimake --from` cannot convert it: " + result.message};
  }
  std::string text = kVerdict;
  // The trial was scaled, but ConvertToFli without a fit mode answers NeedsFit at this size, so
  // the text names the options. A 640 x 480 file gets them, a 320 x 200 one does not.
  if (h.width != kWidth || h.height != kHeight) {
    text += " (" + std::to_string(h.width) + " x " + std::to_string(h.height) +
            ": with --fit=center, --fit=crop or --fit=scale)";
  }
  return {true, text};
}

void TextHeader(std::ostream& out, const std::string& name, uint64_t bytes, const FlcReader& reader) {
  const FlcHeader& h = reader.Header();
  out << name << ": " << bytes << " bytes\n"
      << "  FLC header: size " << h.size << ", frames " << h.frames << ", " << h.width << " x " << h.height << ", depth "
      << h.depth << ", flags " << h.flags << ", speed " << h.speed << " ms a frame, frame 1 at " << h.frame1Offset
      << ", frame 2 at " << h.frame2Offset << "\n";
  if (reader.Prefix().size > 0) {
    out << "  prefix chunk at " << reader.Prefix().offset << ": " << reader.Prefix().size << " bytes, skipped\n";
  }
}

void TextFrame(std::ostream& out, const FlcFrameInfo& f) {
  out << "  frame " << f.index << " at " << f.offset << ": " << f.size << " bytes, " << f.chunkCount
      << (f.chunkCount == 1 ? " chunk" : " chunks");
  for (std::size_t i = 0; i < f.chunks.size(); ++i) {
    const FlcChunkInfo& c = f.chunks[i];
    // The postage stamp has a name yet is not shown, so it needs its own test; other types count
    // as skipped when they have no name.
    const bool skipped = c.type == kFlcPstamp || !FlcChunkName(c.type);
    out << (i ? ", " : ": ") << ChunkName(c.type) << " " << c.size << (skipped ? " [skipped]" : "");
  }
  if (f.delay) out << ", delay " << f.delay << " ms";
  if (f.ring) out << " (ring frame)";
  out << "\n";
}

std::string JsonHeader(const std::string& file, uint64_t bytes, const FlcReader& reader) {
  const FlcHeader& h = reader.Header();
  const FlcChunkInfo& p = reader.Prefix();
  const std::string prefix =
      p.size > 0 ? "{" + Field("offset", Number(p.offset)) + "," + Field("size", Number(p.size)) + "}" : "null";
  return "{" + Field("type", "\"header\"") + "," + Field("file", file) + "," + Field("format", "\"FLC\"") + "," +
         Field("bytes", Number(bytes)) + "," + Field("size", Number(h.size)) + "," + Field("frames", Number(h.frames)) +
         "," + Field("width", Number(h.width)) + "," + Field("height", Number(h.height)) + "," +
         Field("depth", Number(h.depth)) + "," + Field("flags", Number(h.flags)) + "," +
         Field("speedMs", Number(h.speed)) + "," + Field("frame1Offset", Number(h.frame1Offset)) + "," +
         Field("frame2Offset", Number(h.frame2Offset)) + "," + Field("prefixChunk", prefix) + "}\n";
}

// `file` arrives already quoted. Unlike the text line, this keeps raw values: the type's number
// with a null name when unknown, and a delay of 0 when none is set.
std::string JsonFrame(const std::string& file, const FlcFrameInfo& f) {
  std::string chunks = "[";
  for (std::size_t i = 0; i < f.chunks.size(); ++i) {
    const FlcChunkInfo& c = f.chunks[i];
    const char* name = FlcChunkName(c.type);
    chunks += std::string(i ? "," : "") + "{" + Field("offset", Number(c.offset)) + "," + Field("type", Number(c.type)) +
              "," + Field("name", name ? JsonString(name) : "null") + "," + Field("size", Number(c.size)) + "}";
  }
  chunks += "]";
  return "{" + Field("type", "\"frame\"") + "," + Field("file", file) + "," + Field("index", Number(f.index)) + "," +
         Field("ring", f.ring ? "true" : "false") + "," + Field("offset", Number(f.offset)) + "," +
         Field("size", Number(f.size)) + "," + Field("chunkCount", Number(f.chunkCount)) + "," +
         Field("delay", Number(f.delay)) + "," + Field("chunks", chunks) + "}\n";
}

// Reads the whole file into `bytes` and its header; on failure says why in `fault`.
std::optional<FlcReader> ReadFlc(const ByteSource& file, std::vector<uint8_t>& bytes, std::string& fault) {
  try {
    bytes.resize(file.Size());
    // The buffer is cut to the count ReadAt returns, so after a short read the reader does not
    // take the zeros that resize put there for file data.
    bytes.resize(file.ReadAt(0, bytes));
    // The reader keeps a span into `bytes`, which is why the vector belongs to the caller: a local
    // one would leave the returned reader pointing at freed memory.
    return FlcReader(bytes);
  } catch (const FlcError& e) {
    fault = e.what();
  } catch (const std::bad_alloc&) {
    fault = "the file of " + std::to_string(file.Size()) + " bytes does not fit in memory";
  }
  return std::nullopt;
}

std::string CannotRead(const std::string& fault) {
  return "an FLC animation: the player refuses it, and `flimake --from` cannot read it: " + fault;
}

}  // namespace

bool IsFlcFile(const ByteSource& file) {
  uint8_t head[6] = {};
  return file.ReadAt(0, head) == 6 && HasFlcMark(head);
}

FlcSummary SummarizeFlc(const ByteSource& file) {
  std::vector<uint8_t> bytes;
  std::string fault;
  FlcSummary summary;
  if (const std::optional<FlcReader> reader = ReadFlc(file, bytes, fault)) {
    const FlcVerdict verdict = VerdictOf(bytes, reader->Header());
    // The values follow the order of FlcSummary's fields, so a change of order there must be made
    // here too.
    summary = {true, reader->Header(), verdict.converts, verdict.text};
  } else {
    summary.verdict = CannotRead(fault);
  }
  return summary;
}

bool ReportFlc(const ByteSource& file, const std::string& name, bool json, std::ostream& out) {
  const std::string quoted = JsonString(name);
  std::vector<uint8_t> bytes;
  std::string fault;
  std::optional<FlcReader> reader = ReadFlc(file, bytes, fault);
  if (!reader) {
    const std::string verdict = CannotRead(fault);
    if (json) {
      out << "{" << Field("type", "\"error\"") << "," << Field("file", quoted) << ","
          << Field("error", JsonString(verdict)) << "," << Field("player", "null") << "}\n";
    } else {
      out << name << ": " << verdict << "\n";
    }
    return false;
  }
  if (json) out << JsonHeader(quoted, bytes.size(), *reader);
  else TextHeader(out, name, bytes.size(), *reader);
  uint32_t listed = 0;
  try {
    while (reader->HasNextFrame()) {
      const FlcFrameInfo frame = reader->NextFrame();
      ++listed;
      if (json) out << JsonFrame(quoted, frame);
      else TextFrame(out, frame);
    }
  } catch (const FlcError& e) {
    // A bad frame ends the listing, not the report: the verdict still follows, and in JSON the
    // fault travels in the verdict object instead of a line of its own.
    fault = e.what();
    if (!json) out << "    ! " << fault << "\n";
  }
  // ConvertToFli builds its own reader and starts again from frame 1, so it doesn't matter how far
  // the listing got.
  const FlcVerdict verdict = VerdictOf(bytes, reader->Header());
  if (json) {
    out << "{" << Field("type", "\"verdict\"") << "," << Field("file", quoted) << "," << Field("format", "\"FLC\"") << ","
        << Field("framesListed", Number(listed)) << "," << Field("framesExpected", Number(reader->FramesExpected()))
        << "," << Field("fault", fault.empty() ? "null" : JsonString(fault)) << ","
        << Field("converts", verdict.converts ? "true" : "false") << ","
        << Field("needsFit", reader->Header().width != kWidth || reader->Header().height != kHeight ? "true" : "false")
        << "," << Field("verdict", JsonString(verdict.text)) << "}\n";
  } else {
    // With 10 frames in the header, 11 are expected: 10 listed means only the ring frame is
    // missing, 7 means the file is cut short, and 11 brings no note. After a fault the count says
    // nothing about where the file ends, so both notes are held back.
    if (fault.empty() && listed + 1 == reader->FramesExpected()) {
      out << "  note: the file has no ring frame back to frame 1; the converter writes one\n";
    } else if (fault.empty() && listed < reader->FramesExpected()) {
      out << "  note: the file ends after frame " << listed << "; the header counts " << reader->Header().frames
          << " frames\n";
    }
    out << "  verdict: " << verdict.text << "\n";
  }
  return verdict.converts;
}

}  // namespace fliplay::tools
