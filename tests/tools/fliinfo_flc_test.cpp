/*
 * Runs the fliinfo command on small generated FLC files and compares its output, text or JSON
 * Lines, with literals. Each test fills a temporary folder, runs the command inside it and checks
 * the exit status and the listing. The expected offsets and sizes follow from how the writer packs
 * the frames, so a change to its packing or to the options of the shared small file changes
 * numbers in several tests. Status 1 is expected throughout, even for files that the converter
 * accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fli_fixture.h"
#include "flc_writer.h"
#include "process.h"

// fliinfo on FLC files: the header, a line a frame, and the verdict that points to the
// converter, as text and as JSON Lines.
namespace fliplay {
namespace {

using testing::FlcDelta;

// The command runs inside the temporary folder, so its output has the short names passed here and
// the expected text does not depend on where the folder is.
testing::ProcessResult Fliinfo(const testing::TempDir& dir, std::vector<std::string> args) {
  return testing::RunProcess(FLIINFO_BINARY, args, dir.Path());
}

// The full listing of each file, a run a file (several files at once get a line each); the
// status is the one every run ended with, or -1 when they differ.
testing::ProcessResult ListEach(const testing::TempDir& dir, const std::vector<std::string>& options,
                                const std::vector<std::string>& files) {
  testing::ProcessResult all;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> args = options;
    args.push_back(files[i]);
    const auto r = Fliinfo(dir, args);
    // The first run sets the status, and a later one keeps it only if it is equal. Statuses 1, 0,
    // 1 give 1, then -1, and it stays -1, since an exit status is not negative.
    all.exitStatus = i == 0 || r.exitStatus == all.exitStatus ? r.exitStatus : -1;
    all.out += r.out;
    all.err += r.err;
  }
  return all;
}

// A small FLC with a prefix chunk, a postage stamp and a chunk of a type without a layout.
std::vector<uint8_t> SmallFlc() {
  // The offsets in the expected output add up from these options: header 128 + prefix 16 = 144 for
  // frame 1, 144 + 1046 = 1190 for frame 2, 1190 + 880 = 2070 for the ring frame, and 2070 + 870 =
  // 2940 for the file's size.
  return testing::WriteFlc(testing::FlcScenes(32, 20, 2), {.speedMs = 50, .prefix = true, .postageStamp = true,
                                                           .unknownChunk = true, .deltas = {FlcDelta::Ss2}});
}

// Text: the small file; an FLC of the screen's size under an FLI name, without a ring frame;
// and one cut inside its last frame, which cannot be converted.
TEST(FliinfoFlc, ListsTheFileAndPointsToTheConverter) {
  testing::TempDir dir;
  dir.Write("small.flc", SmallFlc());
  dir.Write("SCREEN.FLI", testing::WriteFlc(testing::FlcScenes(320, 200, 1), {.ring = false}));
  auto cut = SmallFlc();
  // The header still says 2940 while the file has 2939 bytes, so only the ring frame is out of
  // bounds, and the two frames before it are still listed.
  cut.resize(cut.size() - 1);
  dir.Write("cut.flc", cut);
  const auto r = ListEach(dir, {}, {"small.flc", "SCREEN.FLI", "cut.flc"});
  EXPECT_EQ(r.exitStatus, 1) << "an FLC file is not an FLI file";
  EXPECT_EQ(r.err, "");
  // A frame's size counts its 16-byte header and the skipped chunks too: 16 + 778 + 22 + 230 =
  // 1046. The verdict on SCREEN.FLI names no fit option, since the picture is 320 x 200 already.
  EXPECT_EQ(r.out,
            "small.flc: 2940 bytes\n"
            "  FLC header: size 2940, frames 2, 32 x 20, depth 8, flags 3, speed 50 ms a frame, frame 1 at 144, frame 2 at 1190\n"
            "  prefix chunk at 128: 16 bytes, skipped\n"
            "  frame 1 at 144: 1046 bytes, 3 chunks: FLI_COLOR256 778, FLI_PSTAMP 22 [skipped], FLI_BRUN 230\n"
            "  frame 2 at 1190: 880 bytes, 3 chunks: FLI_COLOR256 778, type 99 10 [skipped], FLI_SS2 76\n"
            "  frame 3 at 2070: 870 bytes, 2 chunks: FLI_COLOR256 778, FLI_SS2 76 (ring frame)\n"
            "  verdict: an FLC animation: the player refuses it; `flimake --from=FILE OUT.FLI` converts it (32 x 20: "
            "with --fit=center, --fit=crop or --fit=scale)\n"
            "SCREEN.FLI: 19148 bytes\n"
            "  FLC header: size 19148, frames 1, 320 x 200, depth 8, flags 3, speed 40 ms a frame, frame 1 at 128, frame 2 at 0\n"
            "  frame 1 at 128: 19020 bytes, 2 chunks: FLI_COLOR256 778, FLI_BRUN 18226\n"
            "  note: the file has no ring frame back to frame 1; the converter writes one\n"
            "  verdict: an FLC animation: the player refuses it; `flimake --from=FILE OUT.FLI` converts it\n"
            "cut.flc: 2939 bytes\n"
            "  FLC header: size 2940, frames 2, 32 x 20, depth 8, flags 3, speed 50 ms a frame, frame 1 at 144, frame 2 at 1190\n"
            "  prefix chunk at 128: 16 bytes, skipped\n"
            "  frame 1 at 144: 1046 bytes, 3 chunks: FLI_COLOR256 778, FLI_PSTAMP 22 [skipped], FLI_BRUN 230\n"
            "  frame 2 at 1190: 880 bytes, 3 chunks: FLI_COLOR256 778, type 99 10 [skipped], FLI_SS2 76\n"
            "    ! frame 3 at 2070: its size 870 passes the end of the file at 2939\n"
            "  verdict: an FLC animation: the player refuses it, and `flimake --from` cannot convert it: frame 3 at 2070: "
            "its size 870 passes the end of the file at 2939\n");
}

TEST(FliinfoFlc, JsonLines) {
  testing::TempDir dir;
  dir.Write("small.flc", SmallFlc());
  auto bad = SmallFlc();
  // Only the depth at byte 12 changes, so the error below can come from nothing else. Such a file
  // gets a single error record, with no header or frame records.
  bad[12] = 24;  // 24 bits a pixel
  dir.Write("deep.flc", bad);
  const auto r = ListEach(dir, {"--json"}, {"small.flc", "deep.flc"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "");
  // The j delimiter is needed because the verdict contains a parenthesis followed by a quote,
  // which would end a plain raw string. A chunk's offset is the one before plus its size: 144 + 16
  // = 160, 160 + 778 = 938, 938 + 22 = 960. framesExpected is the header's 2 plus the ring frame.
  EXPECT_EQ(r.out,
            R"j({"type":"header","file":"small.flc","format":"FLC","bytes":2940,"size":2940,"frames":2,"width":32,)j"
            R"j("height":20,"depth":8,"flags":3,"speedMs":50,"frame1Offset":144,"frame2Offset":1190,)j"
            R"j("prefixChunk":{"offset":128,"size":16}})j"
            "\n"
            R"j({"type":"frame","file":"small.flc","index":1,"ring":false,"offset":144,"size":1046,"chunkCount":3,)j"
            R"j("delay":0,"chunks":[{"offset":160,"type":4,"name":"FLI_COLOR256","size":778},)j"
            R"j({"offset":938,"type":18,"name":"FLI_PSTAMP","size":22},{"offset":960,"type":15,"name":"FLI_BRUN","size":230}]})j"
            "\n"
            R"j({"type":"frame","file":"small.flc","index":2,"ring":false,"offset":1190,"size":880,"chunkCount":3,)j"
            R"j("delay":0,"chunks":[{"offset":1206,"type":4,"name":"FLI_COLOR256","size":778},)j"
            R"j({"offset":1984,"type":99,"name":null,"size":10},{"offset":1994,"type":7,"name":"FLI_SS2","size":76}]})j"
            "\n"
            R"j({"type":"frame","file":"small.flc","index":3,"ring":true,"offset":2070,"size":870,"chunkCount":2,)j"
            R"j("delay":0,"chunks":[{"offset":2086,"type":4,"name":"FLI_COLOR256","size":778},)j"
            R"j({"offset":2864,"type":7,"name":"FLI_SS2","size":76}]})j"
            "\n"
            R"j({"type":"verdict","file":"small.flc","format":"FLC","framesListed":3,"framesExpected":3,"fault":null,)j"
            R"j("converts":true,"needsFit":true,"verdict":"an FLC animation: the player refuses it; )j"
            R"j(`flimake --from=FILE OUT.FLI` converts it (32 x 20: with --fit=center, --fit=crop or --fit=scale)"})j"
            "\n"
            R"j({"type":"error","file":"deep.flc","error":"an FLC animation: the player refuses it, and `flimake --from` )j"
            R"j(cannot read it: the header's depth is 24 bits a pixel; an FLC has 8","player":null})j"
            "\n");
}

// Many files: an FLC file gets a line with its header's frames and speed (milliseconds a
// frame) and the converter's verdict; in a folder it is found by its mark, whatever its name.
TEST(FliinfoFlc, ALineAFileInASummary) {
  testing::TempDir dir;
  dir.Write("small.flc", SmallFlc());
  dir.Write("SCREEN.FLI", testing::WriteFlc(testing::FlcScenes(320, 200, 1), {.ring = false}));
  auto bad = SmallFlc();
  bad[12] = 24;  // 24 bits a pixel
  dir.Write("deep", bad);
  const std::string converts = "an FLC animation: the player refuses it; `flimake --from=FILE OUT.FLI` converts it";
  const auto r = Fliinfo(dir, {"."});
  EXPECT_EQ(r.exitStatus, 1) << "an FLC file is not an FLI file";
  EXPECT_EQ(r.err, "");
  // Names come in byte order, capitals first. A pass leaves out the ring frame, so small.flc takes
  // 2 x 50 ms = 0.10 s. The file with the wrong depth adds its bytes to the total but no frames:
  // 19148 + 2940 + 2940 = 25028 bytes, and 1 + 2 = 3 frames.
  EXPECT_EQ(r.out, "./SCREEN.FLI: 19148 bytes, FLC, 1 frame, speed 40 ms, 0.04 s a pass: " + converts +
                       "\n"
                       "./deep: 2940 bytes, FLC: an FLC animation: the player refuses it, and `flimake --from` cannot "
                       "read it: the header's depth is 24 bits a pixel; an FLC has 8\n"
                       "./small.flc: 2940 bytes, FLC, 2 frames, speed 50 ms, 0.10 s a pass: " + converts +
                       " (32 x 20: with --fit=center, --fit=crop or --fit=scale)\n"
                       "total: 3 files, 25028 bytes, 3 frames, 0.14 s for a pass of each; 0 play, 3 do not\n");
  // A file named alone would get the full listing, so --summary asks for its one-line record
  // instead.
  const auto json = Fliinfo(dir, {"--json", "--summary", "small.flc"});
  EXPECT_EQ(json.exitStatus, 1);
  EXPECT_EQ(json.out,
            R"j({"type":"file","file":"small.flc","format":"FLC","bytes":2940,"frames":2,"speed":50,"frameMs":50.000,)j"
            R"j("passUnits":null,"passMs":100.000,"plays":false,"fliFile":false,"verdict":")j" + converts +
                R"j( (32 x 20: with --fit=center, --fit=crop or --fit=scale)","xms":null,"disk":null})j"
                "\n"
                R"j({"type":"total","files":1,"bytes":2940,"frames":2,"passMs":100.000,"play":0,"doNotPlay":1})j"
                "\n");
  // With --check the output is just the name and the verdict. The status is 1 although the file
  // converts, because the player refuses it.
  const auto check = Fliinfo(dir, {"--check", "small.flc"});
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_EQ(check.out, "small.flc: " + converts + " (32 x 20: with --fit=center, --fit=crop or --fit=scale)\n");
}

}  // namespace
}  // namespace fliplay
