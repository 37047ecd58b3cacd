/*
 * Checks how long host file names get DOS 8.3 aliases and how DOS finds the files again through
 * them. The first tests call IsShortName and ShortNameAliases on plain lists of names. The later
 * ones build a small folder tree, start a machine whose current directory is its Work folder, and
 * resolve DOS names there. Each of those cases runs on a tree in memory and on one in a temporary
 * directory, and both must give the same answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "machine/dos.h"
#include "machine/dos_files.h"
#include "machine/host_files.h"
#include "machine/machine.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;
using machine::DosError;
using machine::IsShortName;
using machine::ShortNameAliases;

TEST(ShortNameTest, TellsWhichNamesDosTakesAsTheyAre) {
  // Either letter case passes, and ABCDEFGH.ABC stands at the limits of eight characters before
  // the dot and three after it.
  for (const char* name : {"INTRO.FLI", "intro.fli", "Intro.Fli", "A", "ABCDEFGH.ABC", "X1", "~1.FLI", "A-B_C.{}!"}) {
    EXPECT_TRUE(IsShortName(name)) << name;
  }
  // Each name breaks a rule: nine characters in the base, four in the extension, a second dot,
  // nothing before or after the dot, a blank or control character, one of + , ; = [ or a byte
  // above 7Fh.
  for (const char* name : {"", "ABCDEFGHI", "A.ABCD", "A.B.C", ".FLI", "A.", "MY FILE.FLI", "A+B.FLI", "A,B", "A;B",
                           "A=B", "A[1]", "caf\xC3\xA9.fli", "\xFF.FLI", "A\tB"}) {
    EXPECT_FALSE(IsShortName(name)) << name;
  }
}

struct AliasCase {
  std::vector<std::string> folder;  // the folder's names
  std::string name;
  std::string alias;  // "" when the entry needs none
};

class AliasTest : public ::testing::TestWithParam<AliasCase> {};

TEST_P(AliasTest, FormsTheAliasAsDosLongNameSystemsDo) {
  const AliasCase& c = GetParam();
  // The same whatever order the folder lists its names in.
  std::vector<std::string> names = c.folder;
  // The step reverses the list, so the second pass sees the folder backwards. Numbering by listing
  // order would give diebarney_EN.FLI ~2 in one pass and ~1 in the other.
  for (int order = 0; order < 2; ++order, std::reverse(names.begin(), names.end())) {
    const auto aliases = ShortNameAliases(names);
    const auto it = std::find_if(aliases.begin(), aliases.end(), [&](const auto& a) { return a.name == c.name; });
    // Names that need no alias are absent from the result, so an absent one compares equal to the
    // "" of its case.
    EXPECT_EQ(it == aliases.end() ? "" : it->alias, c.alias) << c.name;
  }
}

// The usual path is diebarney_DE.FLI: upper case, the first six usable characters of the base, ~1,
// then at most three of the extension. Characters a short name cannot hold are dropped, not
// replaced, so anim+1 gives ANIM1~1. A dot at the very start or end of a name begins no extension,
// as .hidden and ab.fli. show.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasTest,
    ::testing::Values(
        AliasCase{{"diebarney_DE.FLI"}, "diebarney_DE.FLI", "DIEBAR~1.FLI"},
        AliasCase{{"notreally_a_fli.fli"}, "notreally_a_fli.fli", "NOTREA~1.FLI"},
        // Blanks, dots of the base and bytes above 7Fh are left out; the extension is the last dot's.
        AliasCase{{"Die Barney_D\xC3\x89 \xC3\xBCnd Co.Fli"}, "Die Barney_D\xC3\x89 \xC3\xBCnd Co.Fli", "DIEBAR~1.FLI"},
        AliasCase{{"caf\xC3\xA9.fli"}, "caf\xC3\xA9.fli", "CAF~1.FLI"},
        AliasCase{{"a.b.c.fli"}, "a.b.c.fli", "ABC~1.FLI"},
        AliasCase{{"long name.jpeg"}, "long name.jpeg", "LONGNA~1.JPE"},
        AliasCase{{"anim+1.fli"}, "anim+1.fli", "ANIM1~1.FLI"},
        AliasCase{{".hidden"}, ".hidden", "HIDDEN~1"},
        AliasCase{{"x.fl i"}, "x.fl i", "X~1.FLI"},
        AliasCase{{"ab.fli."}, "ab.fli.", "ABFLI~1"},
        // No short-name character before the extension: the fallback base.
        AliasCase{{"\xE3\x83\x89\xE3\x83\xA9.fli"}, "\xE3\x83\x89\xE3\x83\xA9.fli", "FILE~1.FLI"},
        AliasCase{{"\xE6\x97\xA5\xE6\x9C\xAC"}, "\xE6\x97\xA5\xE6\x9C\xAC", "FILE~1"},
        // A short name needs none, unless another entry takes the name DOS would open.
        AliasCase{{"intro.fli"}, "intro.fli", ""},
        AliasCase{{"INTRO.FLI", "Intro.fli"}, "INTRO.FLI", ""},
        AliasCase{{"INTRO.FLI", "Intro.fli"}, "Intro.fli", "INTRO~1.FLI"},
        AliasCase{{"intro.fli", "Intro.fli"}, "Intro.fli", ""},  // first in byte order
        AliasCase{{"intro.fli", "Intro.fli"}, "intro.fli", "INTRO~1.FLI"},
        // Unique in the folder: unlike every name there and every alias before, ignoring case.
        AliasCase{{"diebarney_DE.FLI", "diebarney_EN.FLI"}, "diebarney_EN.FLI", "DIEBAR~2.FLI"},
        AliasCase{{"diebarney_DE.FLI", "diebar~1.fli"}, "diebarney_DE.FLI", "DIEBAR~2.FLI"},
        AliasCase{{"Long name.fli", "long NAME.fli"}, "Long name.fli", "LONGNA~1.FLI"},
        AliasCase{{"Long name.fli", "long NAME.fli"}, "long NAME.fli", "LONGNA~2.FLI"},
        AliasCase{{"long name.fli", "long name.flc"}, "long name.flc", "LONGNA~1.FLC"}));

TEST(AliasTest, StaysUniqueAndShortPastNine) {
  std::vector<std::string> names;
  // All 120 names share their first six letters, so they compete for the same ANIMAT~n aliases.
  for (int i = 1; i <= 120; ++i) names.push_back("animation " + std::to_string(i) + ".fli");
  // This entry is a short name already: it gets no alias, which leaves 120 in the result, but it
  // takes number 1 away from the others.
  names.push_back("ANIMAT~1.FLI");
  const auto aliases = ShortNameAliases(names);
  ASSERT_EQ(aliases.size(), 120u);
  // Starts with the real entry, so an alias that repeats it fails the insert below.
  std::set<std::string> seen{"ANIMAT~1.FLI"};
  for (const auto& a : aliases) {
    EXPECT_TRUE(IsShortName(a.alias)) << a.alias;
    EXPECT_TRUE(seen.insert(a.alias).second) << a.alias;
  }
  // Numbered in byte order of the names: "animation 1.fli", "animation 10.fli", ...
  EXPECT_EQ(aliases[0].name, "animation 1.fli");
  // The number is the index plus 2, as ~1 is taken. More digits shorten the base to keep eight
  // characters: index 8 gets 10 and five letters, index 119 gets 121 and four.
  EXPECT_EQ(aliases[0].alias, "ANIMAT~2.FLI");
  EXPECT_EQ(aliases[8].alias, "ANIMA~10.FLI");
  EXPECT_EQ(aliases[119].alias, "ANIM~121.FLI");
}

// A folder of long names, in memory or on the host; DOS's current directory is Work.
struct LongNames {
  // Holds two names that share DIEBAR, two that differ only in case, a long folder name and a name
  // with accented bytes. The INTRO pair needs a host file system that tells case apart, or both
  // writes land in one file.
  static constexpr const char* kFiles[] = {"Work/diebarney_DE.FLI", "Work/diebarney_EN.FLI", "Work/INTRO.FLI",
                                           "Work/Intro.fli", "Work/long folder name/x.fli",
                                           "Work/caf\xC3\xA9 cr\xC3\xA8me.fli"};
  explicit LongNames(bool inMemory) {
    if (inMemory) {
      auto memory = std::make_shared<machine::MemoryHostFiles>();
      for (const char* f : kFiles) memory->AddFile(fs::path("/") / f, std::vector<uint8_t>(7));
      files = memory;
      root = "/";
    } else {
      dir.emplace();
      for (const char* f : kFiles) dir->Write(f, std::vector<uint8_t>(7));
      files = std::make_shared<machine::RealHostFiles>();
      root = dir->Path();
    }
  }
  machine::MachineSettings Settings() const {
    machine::MachineSettings s;
    s.hostFiles = files;
    // Bare DOS names are looked up here, and ..\WORK leads out of the folder and back in.
    s.currentDirectory = root / "Work";
    return s;
  }
  // Set only for the tree on the host. It is a member so that the directory object lives as long
  // as the root path taken from it.
  std::optional<testing::TempDir> dir;
  std::shared_ptr<machine::HostFiles> files;
  fs::path root;
};

struct AliasResolveCase {
  const char* dosName;
  const char* hostPath;  // below the tree, "" when refused
};

class AliasResolveTest : public ::testing::TestWithParam<AliasResolveCase> {};

TEST_P(AliasResolveTest, DosOpensAnEntryByItsAliasAfterItsOwnName) {
  const AliasResolveCase& c = GetParam();
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on the host");
    LongNames tree(inMemory);
    machine::Machine m(tree.Settings());
    const auto r = m.DosServices().Files().Resolve(c.dosName);
    // An empty hostPath expects a refusal; continue, not return, so that the tree on the host is
    // tried too.
    if (!*c.hostPath) {
      EXPECT_EQ(r.error, DosError::FileNotFound);
      continue;
    }
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.error);
    // Both sides are normalized, so a . or .. part left in a path does not make equal places
    // differ.
    EXPECT_EQ(r.path.lexically_normal(), (tree.root / c.hostPath).lexically_normal());
    // The host names each file by the short name DOS resolves back to it in its folder.
    const fs::path file = (tree.root / c.hostPath).lexically_normal();
    EXPECT_EQ(machine::ResolveDosName(*tree.files, file.parent_path(), tree.files->ShortName(file)).path, file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliasResolveTest,
    ::testing::Values(AliasResolveCase{"DIEBAR~1.FLI", "Work/diebarney_DE.FLI"},
                      AliasResolveCase{"diebar~2.fli", "Work/diebarney_EN.FLI"},
                      AliasResolveCase{"INTRO.FLI", "Work/INTRO.FLI"},
                      AliasResolveCase{"INTRO~1.FLI", "Work/Intro.fli"},
                      AliasResolveCase{"CAFCRM~1.FLI", "Work/caf\xC3\xA9 cr\xC3\xA8me.fli"},
                      AliasResolveCase{"LONGFO~1\\X.FLI", "Work/long folder name/x.fli"},
                      AliasResolveCase{"..\\WORK\\DIEBAR~1.FLI", "Work/diebarney_DE.FLI"},
                      AliasResolveCase{"DIEBAR~3.FLI", ""},
                      AliasResolveCase{"DIEBAR~1", ""}));

}  // namespace
}  // namespace fliplay
