#include "fli_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "machine/memory.h"
#include "player/player.h"

namespace fliplay::testing {
namespace {

void Put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::vector<uint8_t> MakeFli(const FliFields& fields) {
  std::vector<uint8_t> b(128, 0);
  b[4] = fields.magic[0];             // Magic, low byte first: 11h AFh
  b[5] = fields.magic[1];
  Put16(b, 6, fields.frameCount);     // FrameCount
  Put16(b, 8, 320);                 // width, height, depth: not examined
  Put16(b, 10, 200);
  Put16(b, 12, 8);
  Put16(b, 16, fields.headerSpeed);   // HeaderSpeed
  for (uint32_t frame = 0; frame <= fields.frameCount; ++frame) {
    const std::size_t at = b.size();
    b.resize(at + 16, 0);
    Put32(b, at, 16);               // FrameSize: the header alone
    Put16(b, at + 4, 0xF1FA);       // frame type mark: not examined
    b[at + 8] = static_cast<uint8_t>(frame);  // a byte that tells the frames apart
  }
  if (fields.length >= 0) b.resize(static_cast<std::size_t>(fields.length), 0x5A);
  const int64_t fileSize = fields.fileSize >= 0 ? fields.fileSize : static_cast<int64_t>(b.size());
  if (b.size() >= 4) {
    std::vector<uint8_t> size(4);
    Put32(size, 0, static_cast<uint32_t>(fileSize));
    std::copy(size.begin(), size.end(), b.begin());
  }
  return b;
}

std::vector<uint8_t> MakePatternedFli(std::size_t length, int64_t fileSize) {
  std::vector<uint8_t> b = MakeFli({.fileSize = fileSize, .length = static_cast<int64_t>(length)});
  for (std::size_t i = 128; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TempDir::TempDir() {
  // No hyphen before the random letters: a path with "-I" in it (any case) ends the player
  // silently, as the program's command line rule has it, and an argument naming no file reaches
  // the program as typed.
  std::string pattern = (std::filesystem::temp_directory_path() / "fliplay-test_XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

UnwritableFile::UnwritableFile(std::filesystem::path p) : path_(std::move(p)) {
  if (::chmod(path_.c_str(), 0444) != 0) throw std::system_error(errno, std::generic_category(), "chmod");
}

UnwritableFile::~UnwritableFile() { ::chmod(path_.c_str(), 0644); }

std::shared_ptr<int> AnswerFunctionality(machine::Machine& m, bool mode13h) {
  auto calls = std::make_shared<int>(0);
  // The static functionality table in the ROM: bytes 0 to 2 are the mode bitmap.
  const machine::FarPtr table{0xE000, machine::kBiosSegment};
  m.Mem().Write8(table.Linear(), 0xFF);      // modes 0 to 7
  m.Mem().Write8(table.Linear() + 1, 0x00);  // modes 8 to 15
  m.Mem().Write8(table.Linear() + 2, mode13h ? 0x0F : 0x07);  // modes 10h to 13h: bit 3 is 13h
  const machine::FarPtr bios = m.Vector(0x10);
  const machine::FarPtr hook = m.NewRomEntry();
  m.InstallCode(hook, [&m, bios, table, calls](machine::Regs& r) {
    if (r.AH() != 0x1B) return m.FarCall(bios, r);
    ++*calls;
    m.Mem().WriteFar(machine::FarPtr{r.di, r.es}.Linear(), table);
    r.SetAL(0x1B);
  });
  m.SetVector(0x10, hook);
  return calls;
}

StartUpRun RunStartUp(const std::string& tail, machine::MachineSettings settings, std::function<void()> after,
                      std::function<void(machine::Machine&)> before, bool mode13h) {
  std::shared_ptr<int> calls;
  StartUpRun result;
  result.run = RunBody(
      [&] {
        player::ParseCommandLine();
        player::StartUp();
        if (after) after();
      },
      std::move(settings),
      [&](machine::Machine& m) {
        calls = AnswerFunctionality(m, mode13h);
        if (before) before(m);
      },
      tail);
  result.functionalityCalls = *calls;
  return result;
}

machine::MachineSettings InFolder(const std::filesystem::path& dir) {
  machine::MachineSettings s;
  s.currentDirectory = dir;
  return s;
}

}  // namespace fliplay::testing
