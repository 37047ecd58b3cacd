/*
 * Checks how the machine's DOS file services and heap answer a program, through interrupt 21h and
 * through the pc routines. Most tests build a small tree of files with known bytes, make a machine
 * from its settings, open or resolve names on it, and compare what lands in emulated memory with
 * those bytes. The open cases run on an in-memory tree as well, which must give the same answers.
 * The later tests run a program body under the harness and judge it by exit status, output and
 * handles left open. A tree is declared before the machine that uses it, so it outlives that
 * machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fli_fixture.h"
#include "machine/dos.h"
#include "machine/host_files.h"
#include "pc/data_segment.h"
#include "pc/file.h"
#include "pc/heap.h"
#include "program_harness.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;
using machine::DosError;
using machine::FileOp;
using machine::Regs;

// A host tree with DOS's current directory at Work.
class DosFolder {
 public:
  // Intro.fli and INTRO.FLI differ just in case, so the host file system must be case-sensitive.
  // Otherwise the second write hits the first file and the exact-match cases can't tell the two
  // apart.
  DosFolder() {
    dir.Write("Work/plain.fli", Bytes(100));
    dir.Write("Work/Anims/Intro.fli", Bytes(1));
    dir.Write("Work/Anims/INTRO.FLI", Bytes(2));
    dir.Write("Work/Anims/only.fli", Bytes(3));
    dir.Write("Other/x.fli", Bytes(4));
  }
  // Byte i holds i + 1, so a value read back tells its place in the file: offset 0 holds 1 and
  // offset 99 of plain.fli holds 100. From offset 255 on the values wrap through 0 and no longer
  // name a single offset.
  static std::vector<uint8_t> Bytes(std::size_t n) {
    std::vector<uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return b;
  }
  machine::MachineSettings Settings() const { return testing::InFolder(dir.Path() / "Work"); }
  testing::TempDir dir;
};

// An error of {} stands for success. An empty hostPath turns the path check off, so a refused name
// is judged by its error alone.
struct ResolveCase {
  const char* dosName;
  const char* hostPath;  // below the tree, "" when refused
  DosError error;
};

class DosResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(DosResolveTest, ResolvesComponentByComponentIgnoringCase) {
  const ResolveCase& c = GetParam();
  DosFolder folder;
  machine::Machine m(folder.Settings());
  const auto r = m.DosServices().Files().Resolve(c.dosName);
  EXPECT_EQ(r.error, c.error);
  if (*c.hostPath) {
    // Both sides are normalised because a name such as ..\OTHER\X.FLI may resolve to a path that
    // still contains the dot parts; the comparison is about which file is meant, not how its path
    // is spelled.
    EXPECT_EQ(r.path.lexically_normal(), (folder.dir.Path() / c.hostPath).lexically_normal());
  }
}

// Which component fails picks the error. A last component that is missing or holds a wildcard
// gives FileNotFound, but an earlier one that is missing, is a file or holds a wildcard gives
// PathNotFound. An empty component, from a doubled or trailing backslash, is PathNotFound too,
// while a wholly empty name is FileNotFound. ANIMS\intro.fli equals neither stored spelling, and
// INTRO.FLI wins because N (4Eh) sorts before n (6Eh).
INSTANTIATE_TEST_SUITE_P(
    Cases, DosResolveTest,
    ::testing::Values(ResolveCase{"plain.fli", "Work/plain.fli", {}},
                      ResolveCase{"PLAIN.FLI", "Work/plain.fli", {}},
                      ResolveCase{"C:PLAIN.FLI", "Work/plain.fli", {}},
                      ResolveCase{"c:Plain.Fli", "Work/plain.fli", {}},
                      ResolveCase{".\\PLAIN.FLI", "Work/plain.fli", {}},
                      ResolveCase{"ANIMS\\ONLY.FLI", "Work/Anims/only.fli", {}},
                      ResolveCase{"anims/Only.Fli", "Work/Anims/only.fli", {}},
                      ResolveCase{"Anims\\Intro.fli", "Work/Anims/Intro.fli", {}},   // exact match first
                      ResolveCase{"ANIMS\\INTRO.FLI", "Work/Anims/INTRO.FLI", {}},   // exact match first
                      ResolveCase{"ANIMS\\intro.fli", "Work/Anims/INTRO.FLI", {}},   // then the first in byte order
                      ResolveCase{"..\\OTHER\\X.FLI", "Other/x.fli", {}},
                      ResolveCase{"D:PLAIN.FLI", "", DosError::InvalidDrive},
                      ResolveCase{"NOPE.FLI", "", DosError::FileNotFound},
                      ResolveCase{"NODIR\\X.FLI", "", DosError::PathNotFound},
                      ResolveCase{"PLAIN.FLI\\X", "", DosError::PathNotFound},
                      ResolveCase{"ANIMS\\\\ONLY.FLI", "", DosError::PathNotFound},
                      ResolveCase{"ANIMS\\", "", DosError::PathNotFound},
                      ResolveCase{"C:", "", DosError::PathNotFound},
                      ResolveCase{"", "", DosError::FileNotFound},
                      ResolveCase{"P*.FLI", "", DosError::FileNotFound},
                      ResolveCase{"\x01PLAIN.FLI", "", DosError::FileNotFound},
                      ResolveCase{"\xFF\xFE.FLI", "", DosError::FileNotFound},
                      ResolveCase{"A?\\PLAIN.FLI", "", DosError::PathNotFound}));

// The absolute name is built from the temporary folder's own components, so that folder's path has
// to be short enough for the length limit checked below.
TEST(DosResolveTest, TakesAPathFromTheDriveRootAndRefusesOneTooLong) {
  DosFolder folder;
  machine::Machine m(folder.Settings());
  std::string absolute = "C:";
  for (const auto& part : folder.dir.Path().relative_path()) absolute += "\\" + part.string();
  absolute += "\\WORK\\PLAIN.FLI";
  EXPECT_EQ(m.DosServices().Files().Resolve(absolute).path.lexically_normal(),
            (folder.dir.Path() / "Work/plain.fli").lexically_normal());
  // The limit lies between these two lengths: 128 characters are refused as a bad path before any
  // lookup matters, while 127 pass and fail just because no such file exists.
  EXPECT_EQ(m.DosServices().Files().Resolve(std::string(128, 'A')).error, DosError::PathNotFound);
  EXPECT_EQ(m.DosServices().Files().Resolve(std::string(127, 'A')).error, DosError::FileNotFound);
}

// Interrupt 21h called straight on a machine, as the program calls it.
struct Dos {
  // Borrowed, so the machine must outlive this wrapper.
  machine::Machine& m;
  // DS is fixed at 3000h, so an offset in DX means linear address 30000h + DX: a read with DX =
  // 0100h lands at 30100h. The registers come back as the interrupt left them, with the result or
  // error code in AX and failure in the carry flag.
  Regs Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.ds = 0x3000;
    m.Int(0x21, r);
    return r;
  }
  // Puts the name at 3000:F000, far above the low offsets most reads use as their buffer. The loop
  // runs one step past the last character to write the zero byte that ends a DOS name. Function
  // 3Dh takes the access mode in AL, hence the OR.
  Regs Open(const std::string& name, uint8_t mode) {
    for (std::size_t i = 0; i <= name.size(); ++i) m.Mem().Write8(0x3F000 + i, i < name.size() ? name[i] : 0);
    return Call(static_cast<uint16_t>(0x3D00 | mode), 0, 0, 0xF000);
  }
};

// DOS reports failure in two places at once, and both count: without carry set, the same number in
// AX would be a valid result, such as a handle or a byte count.
void ExpectError(const Regs& r, DosError e) {
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, static_cast<uint16_t>(e));
}

TEST(DosFilesTest, OpensReadsSeeksAndClosesHostFiles) {
  DosFolder folder;
  machine::Machine m(folder.Settings());
  Dos dos{m};
  const Regs open = dos.Open("plain.fli", 2);
  ASSERT_FALSE(open.carry);
  const uint16_t h = open.ax;
  EXPECT_EQ(h, 5) << "handles 0 to 4 are the standard devices";
  Regs read = dos.Call(0x3F00, h, 10, 0x0000);
  ASSERT_FALSE(read.carry);
  EXPECT_EQ(read.ax, 10);
  EXPECT_EQ(m.Mem().Read8(0x30000), 1);
  EXPECT_EQ(m.Mem().Read8(0x30009), 10);
  // Function 42h takes the origin in AL (0 start, 1 current, 2 end) and a signed 32-bit distance
  // in CX:DX. It returns the new position, whose low word in AX is enough for a 100-byte file.
  Regs seek = dos.Call(0x4202, h, 0, 0);  // to the end
  EXPECT_FALSE(seek.carry);
  EXPECT_EQ(seek.ax, 100);
  EXPECT_EQ(dos.Call(0x3F00, h, 10, 0).ax, 0) << "at the end a read returns nothing";
  // CX:DX = FFFFFFFEh is -2, so the position goes from 100 to 98. The read of 10 that follows gets
  // the two bytes left, 99 and 100.
  seek = dos.Call(0x4201, h, 0xFFFF, 0xFFFE);  // two back from the current position
  EXPECT_EQ(seek.ax, 98);
  read = dos.Call(0x3F00, h, 10, 0x0100);
  EXPECT_EQ(read.ax, 2);
  EXPECT_EQ(m.Mem().Read8(0x30100), 99);
  // Origin 3 does not exist, so the function itself is refused. The next call has a valid origin
  // but a distance of -65536, which would end before the start of the file and is a seek error
  // instead.
  ExpectError(dos.Call(0x4203, h, 0, 0), DosError::InvalidFunction);
  ExpectError(dos.Call(0x4201, h, 0xFFFF, 0), DosError::Seek);
  ASSERT_EQ(m.DosServices().Files().OpenFiles().size(), 1u);
  EXPECT_FALSE(dos.Call(0x3E00, h).carry);
  // The first close gave the handle up, so closing it again or reading through it must fail.
  // Handle 0 is refused as well, since it names a standard device and not an open file.
  ExpectError(dos.Call(0x3E00, h), DosError::InvalidHandle);
  ExpectError(dos.Call(0x3F00, h, 1, 0), DosError::InvalidHandle);
  ExpectError(dos.Call(0x3F00, 0, 1, 0), DosError::InvalidHandle);
  EXPECT_TRUE(m.DosServices().Files().OpenFiles().empty());
}

// The bytes go straight into a buffer that lies whole in its segment; one that passes the end of
// its segment wraps to the segment's start, as a real-mode transfer does.
TEST(DosFilesTest, AReadFillsTheBufferWhereverItLiesInItsSegment) {
  DosFolder folder;
  machine::Machine m(folder.Settings());
  Dos dos{m};
  const uint16_t h = dos.Open("plain.fli", 0).ax;
  // FFFAh + 6 is exactly 10000h, so this buffer ends on the segment's last byte and needs no wrap.
  const Regs whole = dos.Call(0x3F00, h, 6, 0xFFFA);
  ASSERT_FALSE(whole.carry);
  EXPECT_EQ(whole.ax, 6);
  EXPECT_EQ(m.Mem().Read8(0x3FFFA), 1);
  EXPECT_EQ(m.Mem().Read8(0x3FFFF), 6);
  EXPECT_EQ(m.Mem().Read8(0x40000), 0) << "nothing past the buffer";
  // The file position has moved on to 6, so this read brings the values 7 to 16. Six of them fill
  // FFFAh to FFFFh and the other four go to offsets 0 to 3.
  const Regs wrapping = dos.Call(0x3F00, h, 10, 0xFFFA);
  ASSERT_FALSE(wrapping.carry);
  EXPECT_EQ(wrapping.ax, 10);
  EXPECT_EQ(m.Mem().Read8(0x3FFFA), 7);
  EXPECT_EQ(m.Mem().Read8(0x3FFFF), 12);
  EXPECT_EQ(m.Mem().Read8(0x30000), 13) << "the offset wraps inside the segment";
  EXPECT_EQ(m.Mem().Read8(0x30003), 16);
  EXPECT_EQ(m.Mem().Read8(0x40000), 0);
}

TEST(DosFilesTest, RefusesWhatCannotBeOpened) {
  DosFolder folder;
  machine::Machine m(folder.Settings());
  Dos dos{m};
  // Access modes are 0 for reading, 1 for writing and 2 for both; 3 has no meaning.
  ExpectError(dos.Open("plain.fli", 3), DosError::InvalidAccessCode);
  ExpectError(dos.Open("anims", 2), DosError::AccessDenied);
  ExpectError(dos.Open("nodir\\plain.fli", 2), DosError::PathNotFound);
  // Fifteen handles are left for files.
  for (int i = 0; i < 15; ++i) ASSERT_FALSE(dos.Open("plain.fli", 0).carry);
  // None of the handles above is closed, so this is the sixteenth open at once. That fifteen
  // succeeded also shows that the three refused opens before them used up no handle.
  ExpectError(dos.Open("plain.fli", 0), DosError::TooManyOpenFiles);
}

TEST(DosFilesTest, AReadOnlyFileIsRefusedForReadWriteAccess) {
  DosFolder folder;
  // Declared after the folder, so it is destroyed first, while the file it refers to is still
  // there.
  testing::UnwritableFile file(folder.dir.Path() / "Work/plain.fli");
  machine::Machine m(folder.Settings());
  Dos dos{m};
  ExpectError(dos.Open("PLAIN.FLI", 2), DosError::AccessDenied);
  EXPECT_FALSE(dos.Open("PLAIN.FLI", 0).carry) << "reading alone is allowed";
}

// One tree of files, in memory or on the host; DOS's current directory is Work.
struct TreeFile {
  const char* path;
  std::size_t bytes;
  bool readOnly;
};
// The sizes all differ, so the size found by seeking to the end tells which file was really
// opened, even for two names that differ just in case.
constexpr TreeFile kTree[] = {{"Work/plain.fli", 100, false},      {"Work/ro.fli", 5, true},
                              {"Work/Anims/Intro.fli", 1, false},  {"Work/Anims/INTRO.FLI", 2, false},
                              {"Work/Anims/only.fli", 3, false},   {"Other/x.fli", 4, false}};

struct Tree {
  // Builds the same files either way. In memory they hang from "/" and reach the machine through
  // settings.hostFiles; on the host they lie in a temporary folder and settings.hostFiles keeps
  // its default.
  explicit Tree(bool inMemory) {
    if (inMemory) {
      auto files = std::make_shared<machine::MemoryHostFiles>();
      for (const TreeFile& f : kTree) files->AddFile(fs::path("/") / f.path, DosFolder::Bytes(f.bytes), f.readOnly);
      settings.hostFiles = std::move(files);
      root = "/";
      return;
    }
    dir.emplace();
    for (const TreeFile& f : kTree) {
      dir->Write(f.path, DosFolder::Bytes(f.bytes));
      // The content must be written before the file is made unwritable. The guard is kept in the
      // vector so that the protection lasts as long as the tree.
      if (f.readOnly) unwritable.push_back(std::make_unique<testing::UnwritableFile>(dir->Path() / f.path));
    }
    root = dir->Path();
  }
  // The current directory is added to a copy, since the root depends on which kind of tree was
  // built.
  machine::MachineSettings Settings() const {
    machine::MachineSettings s = settings;
    s.currentDirectory = root / "Work";
    return s;
  }
  std::optional<testing::TempDir> dir;
  // Declared after dir, so these are destroyed before the temporary folder is.
  std::vector<std::unique_ptr<testing::UnwritableFile>> unwritable;
  machine::MachineSettings settings;
  fs::path root;
};

// mode is the DOS access mode in AL: 0 reads, 1 writes, 2 does both. For a refused open hostPath
// is unused and left empty.
struct OpenCase {
  const char* dosName;
  uint8_t mode;
  DosError error;        // {} when it opens
  const char* hostPath;  // the tree's file it opens
};

class TreeOpenTest : public ::testing::TestWithParam<OpenCase> {};

// The in-memory files behave through DOS as the host's do: each case runs on both.
TEST_P(TreeOpenTest, OpensReadsAndSeeksTheSameInMemoryAsOnTheHost) {
  const OpenCase& c = GetParam();
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on the host");
    Tree tree(inMemory);
    machine::Machine m(tree.Settings());
    Dos dos{m};
    const Regs open = dos.Open(c.dosName, c.mode);
    if (c.error != DosError{}) {
      ExpectError(open, c.error);
      // A refused open must leave no entry behind in the table of open files.
      EXPECT_TRUE(m.DosServices().Files().OpenFiles().empty());
      continue;
    }
    ASSERT_FALSE(open.carry) << "error " << open.ax;
    const uint16_t h = open.ax;
    const auto files = m.DosServices().Files().OpenFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].hostPath.lexically_normal(), (tree.root / c.hostPath).lexically_normal());
    // The steps below check the content by reading it, which a handle opened for writing can't do,
    // so this case ends once the read is refused.
    if (c.mode == 1) {
      ExpectError(dos.Call(0x3F00, h, 1, 0), DosError::AccessDenied);  // opened for writing only
      continue;
    }
    const auto file = std::find_if(std::begin(kTree), std::end(kTree),
                                   [&](const TreeFile& f) { return std::string_view(f.path) == c.hostPath; });
    // Stops here if a case names a file that kTree lacks; the next line would otherwise
    // dereference the end.
    ASSERT_NE(file, std::end(kTree));
    const auto bytes = DosFolder::Bytes(file->bytes);
    EXPECT_EQ(dos.Call(0x4202, h, 0, 0).ax, bytes.size()) << "to the end: the size";
    EXPECT_EQ(dos.Call(0x3F00, h, 10, 0).ax, 0) << "nothing past the end";
    // Starting at 1 instead of 0 shows that the seek took effect: the read must return one byte
    // less than the size and begin with the value 2. For the one-byte Intro.fli it returns 0 bytes
    // and the loop compares nothing.
    EXPECT_EQ(dos.Call(0x4200, h, 0, 1).ax, 1);
    // 200 is more than the largest file holds, so the count returned is set by the end of the file
    // and not by the request.
    const Regs read = dos.Call(0x3F00, h, 200, 0);
    ASSERT_FALSE(read.carry);
    ASSERT_EQ(read.ax, bytes.size() - 1);
    for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_EQ(m.Mem().Read8(0x30000 + i - 1), bytes[i]) << i;
    ExpectError(dos.Call(0x4201, h, 0xFFFF, 0), DosError::Seek);  // 65536 back: before the start
    EXPECT_EQ(dos.Call(0x4201, h, 0, 0).ax, bytes.size()) << "a refused seek keeps the position";
    EXPECT_FALSE(dos.Call(0x3E00, h).carry);
  }
}

// Each kind of refusal must match on both trees. A read-only file opens in mode 0 but not in modes
// 1 and 2, and a folder is refused even for reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeOpenTest,
    ::testing::Values(OpenCase{"plain.fli", 2, {}, "Work/plain.fli"},
                      OpenCase{"PLAIN.FLI", 0, {}, "Work/plain.fli"},
                      OpenCase{"PLAIN.FLI", 1, {}, "Work/plain.fli"},
                      OpenCase{"Anims/Intro.fli", 2, {}, "Work/Anims/Intro.fli"},  // exact match first
                      OpenCase{"anims\\intro.FLI", 2, {}, "Work/Anims/INTRO.FLI"},  // then the first in byte order
                      OpenCase{"ANIMS\\ONLY.FLI", 2, {}, "Work/Anims/only.fli"},
                      OpenCase{"..\\other\\x.fli", 2, {}, "Other/x.fli"},
                      OpenCase{"RO.FLI", 0, {}, "Work/ro.fli"},
                      OpenCase{"RO.FLI", 2, DosError::AccessDenied, ""},
                      OpenCase{"RO.FLI", 1, DosError::AccessDenied, ""},
                      OpenCase{"ANIMS", 0, DosError::AccessDenied, ""},
                      OpenCase{"NOPE.FLI", 2, DosError::FileNotFound, ""},
                      OpenCase{"NODIR\\X.FLI", 2, DosError::PathNotFound, ""},
                      OpenCase{"PLAIN.FLI\\X", 0, DosError::PathNotFound, ""}));

TEST(TreeTest, TheInMemoryFilesDescribeTheirEntriesAsTheHostDoes) {
  Tree memory(true);
  Tree host(false);
  machine::Machine onMemory(memory.Settings());
  machine::Machine onHost(host.Settings());
  // Besides files and a folder, the list has a missing name and a path that goes on through a
  // regular file, where the two kinds of tree could most easily disagree.
  for (const char* path : {"Work/plain.fli", "Work/ro.fli", "Work/Anims", "Other/x.fli", "nope", "Work/plain.fli/x"}) {
    SCOPED_TRACE(path);
    const auto m = onMemory.HostFileSystem().Stat(memory.root / path);
    const auto h = onHost.HostFileSystem().Stat(host.root / path);
    EXPECT_EQ(m.kind, h.kind);
    // Size and the read-only flag are compared for regular files alone; for a folder or a missing
    // entry the kind has to match and nothing more.
    if (h.kind == machine::HostFiles::Kind::Regular) {
      EXPECT_EQ(m.bytes, h.bytes);
      EXPECT_EQ(m.readOnly, h.readOnly);
    }
    EXPECT_EQ(onMemory.HostFileSystem().Exists(memory.root / path), onHost.HostFileSystem().Exists(host.root / path));
  }
  for (const char* folder : {"", "Work", "Work/Anims", "Work/plain.fli", "nope"}) {
    SCOPED_TRACE(folder);
    auto m = onMemory.HostFileSystem().List(memory.root / folder);
    auto h = onHost.HostFileSystem().List(host.root / folder);
    // A host directory is listed in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(m.begin(), m.end());
    std::sort(h.begin(), h.end());
    EXPECT_EQ(m, h);
  }
}

// A failure made to happen in one file operation of a program that opens, seeks, reads and
// closes a file; the run-time error stop reports it as its code.
struct FaultCase {
  const char* what;
  FileOp op;
  machine::DosFault fault;
  int exitStatus;
  const char* stdoutStart;
};

class FileFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FileFaultTest, EndsInTheRunTimeErrorStopWithTheCode) {
  const FaultCase& c = GetParam();
  DosFolder folder;
  bool opened = false;
  bool done = false;
  auto run = testing::RunBody(
      [&] {
        pc::File f;
        opened = pc::FileOpen(f, "PLAIN.FLI");
        if (!opened) return;
        pc::FileSeek(f, 90);
        pc::FileBlockRead(f, pc::data::kHeaderBuffer, 10);
        pc::FileClose(f);
        done = true;
      },
      folder.Settings(), [&](machine::Machine& m) { m.DosServices().Files().FailOperation(c.op, 1, c.fault); });
  EXPECT_EQ(run.result.exitStatus, c.exitStatus);
  EXPECT_TRUE(run.M().StandardOutputText().starts_with(c.stdoutStart)) << run.M().StandardOutputText();
  // A failing open is not a run-time error: FileOpen returns false and the body returns normally
  // with status 0. The other faults strike after the open, so opened is true but done is never
  // reached.
  EXPECT_EQ(opened, c.op != FileOp::Open);
  EXPECT_FALSE(done);
  EXPECT_TRUE(run.M().DosServices().Files().OpenFiles().empty()) << "DOS closes what the program left open";
}

// The flag in the fault chooses how its number is reported. With false the DOS error code is the
// exit status, so 6 gives 6; with true 150 is added, so 2 gives 152 and 0Ch gives 162. The empty
// output start for the open cases matches any output.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFaultTest,
    ::testing::Values(FaultCase{"OpenRefused", FileOp::Open, {false, 5}, 0, ""},
                      FaultCase{"OpenCritical", FileOp::Open, {true, 2}, 0, ""},
                      FaultCase{"SeekError", FileOp::Seek, {false, 6}, 6, "Runtime error 006 at "},
                      FaultCase{"SeekDriveNotReady", FileOp::Seek, {true, 2}, 152, "Runtime error 152 at "},
                      FaultCase{"ReadDenied", FileOp::Read, {false, 5}, 5, "Runtime error 005 at "},
                      FaultCase{"ReadWriteProtect", FileOp::Read, {true, 0}, 150, "Runtime error 150 at "},
                      FaultCase{"ReadGeneralFailure", FileOp::Read, {true, 0x0C}, 162, "Runtime error 162 at "},
                      FaultCase{"CloseReadFault", FileOp::Close, {true, 0x0B}, 161, "Runtime error 161 at "}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FileTest, AnExactReadThatMeetsTheEndStopsWith100AndAReadUpToDoesNot) {
  DosFolder folder;
  uint16_t got = 0;
  auto run = testing::RunBody(
      [&] {
        pc::File f;
        ASSERT_TRUE(pc::FileOpen(f, "plain.fli"));
        // From 95 just five of the 100 bytes are left, half of what both reads ask for. The second
        // seek puts the exact read at the same place, because the first read has moved the
        // position to the end.
        pc::FileSeek(f, 95);
        got = pc::FileBlockReadUpTo(f, pc::data::kHeaderBuffer, 10);
        pc::FileSeek(f, 95);
        pc::FileBlockRead(f, pc::data::kHeaderBuffer, 10);
      },
      folder.Settings());
  EXPECT_EQ(got, 5);
  EXPECT_EQ(run.result.exitStatus, 100);
  EXPECT_TRUE(run.M().StandardOutputText().starts_with("Runtime error 100 at "));
  // The stop comes before any close, so handle 5, the first one given to a file, is closed by DOS
  // at exit.
  EXPECT_EQ(run.M().DosServices().Files().ClosedAtExit(), std::vector<uint16_t>{5});
}

struct HeapCase {
  uint32_t heapFreeBytes;
  uint16_t topSegment;
  uint32_t maxAvail;
};

class HeapTest : public ::testing::TestWithParam<HeapCase> {};

// Takes the free size, allocates one block of 65534 bytes, then frees it, noting the largest free
// block at each step. The values are checked after the run, outside the program body.
TEST_P(HeapTest, RunsFromTheHeapSegmentToTheTopOfMemoryDosGives) {
  const HeapCase& c = GetParam();
  machine::MachineSettings s;
  s.heapFreeBytes = c.heapFreeBytes;
  uint32_t before = 0, after = 0, freed = 0;
  machine::FarPtr block{};
  auto run = testing::RunBody([&] {
    before = pc::MaxAvail();
    // The smallest case has 65520 bytes, too few for the block; asking anyway would end the
    // program with a heap overflow.
    if (before < 65534) return;
    block = pc::GetMem(65534);
    after = pc::MaxAvail();
    pc::FreeMem(block, 65534);
    freed = pc::MaxAvail();
  }, s);
  // The word at offset 2 of the PSP is the segment just past the memory DOS gave the program.
  EXPECT_EQ(run.M().Mem().Read16(machine::FarPtr{2, machine::kPspSegment}.Linear()), c.topSegment);
  EXPECT_EQ(before, c.maxAvail);
  if (before < 65534) return;
  EXPECT_EQ(block, (machine::FarPtr{0, machine::kHeapSegment}));
  // 65534 bytes take 4096 paragraphs of 16 bytes, so the free space shrinks by 65536.
  EXPECT_EQ(after, before - 65536) << "blocks are whole paragraphs";
  EXPECT_EQ(freed, before);
}

// Free bytes are cut down to whole paragraphs: 65535 / 16 gives 4095, so the first case has 4095 *
// 16 = 65520. The last case asks for 1 MB and is held to what lies between the heap and the top of
// conventional memory.
INSTANTIATE_TEST_SUITE_P(Cases, HeapTest,
                         ::testing::Values(HeapCase{65535, machine::kHeapSegment + 4095, 65520},
                                           HeapCase{65536, machine::kHeapSegment + 4096, 65536},
                                           HeapCase{400 * 1024, machine::kHeapSegment + 400 * 64, 400 * 1024},
                                           HeapCase{1u << 20, machine::kTopOfConventionalMemory,
                                                    (machine::kTopOfConventionalMemory - machine::kHeapSegment) * 16u}));

TEST(HeapTest, AskingForMoreThanIsFreeStopsWithHeapOverflow) {
  machine::MachineSettings s;
  s.heapFreeBytes = 1000;
  // 1000 bytes hold 62 whole paragraphs, or 992 bytes, so a request for 1001 can't be met.
  auto run = testing::RunBody([] { pc::GetMem(1001); }, s);
  EXPECT_EQ(run.result.exitStatus, 203);
}

}  // namespace
}  // namespace fliplay
