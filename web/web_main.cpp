// The module's entry points (fliplay-player.js calls them): convert an FLC file into an FLI, put
// the chosen file where DOS finds it, run the player on a fresh machine, pause it, set its
// clock's rate, stop it.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "browser_time.h"
#include "fli_convert.h"
#include "host/animation_file.h"
#include "host/keys/key_script.h"
#include "host/options.h"
#include "host/player_host.h"
#include "host/run.h"
#include "machine/dos.h"
#include "machine/host_files.h"
#include "machine/machine.h"
#include "page_front_end.h"
#include "pc/runtime.h"

namespace {

using namespace fliplay;

web::PageControl control;
// The real-time source of the run in progress, for pause and rate; none with the virtual clock.
web::BrowserTime* browserTime = nullptr;
machine::ClockRate clockRate;
// The files DOS serves: the one the page gave, in the root, which is DOS's current directory.
std::shared_ptr<machine::MemoryHostFiles> dosFiles = std::make_shared<machine::MemoryHostFiles>();
// The same file in the module's own file system, under its own name, where the host reads what
// it is for its line after a refusal, as it reads a native player's animation.
const std::filesystem::path kHostFolder = "/animation";
std::optional<std::filesystem::path> hostCopy;

EM_JS(void, PageNote, (const char* text), { Module.page.note(UTF8ToString(text)); });
EM_JS(void, PageEnded, (int status), { Module.page.ended(status); });
EM_JS(void, PageConverted, (const uint8_t* fli, int size, const char* text),
      { Module.page.converted(HEAPU8.slice(fli, fli + size), UTF8ToString(text)); });

// The command tail of the page's DOS arguments and the file's DOS name, as the native host
// builds it: the arguments are the words DOS would split them into.
std::string CommandTail(const std::string& arguments, const std::string& fileName) {
  std::vector<std::string> words;
  for (std::string_view word : pc::CommandTailWords(arguments)) words.emplace_back(word);
  if (!fileName.empty()) words.push_back(fileName);
  return host::BuildCommandTail(words, host::AnimationFile{});
}

// The host options of a run, as the native command line would give them; nothing and the
// refusal's status when the page's parameters cannot be taken.
std::optional<host::HostOptions> PageOptions(const std::string& arguments, const std::string& fileName,
                                             const std::string& keys, bool realClock, uint32_t passes,
                                             int& refusal) {
  host::HostOptions options;
  // The page's events (keys, pause, stop) wake a sleep as a signal wakes the native one, so its
  // waits need no slices, as when headless.
  options.display = host::Display::None;
  options.clock = realClock ? machine::ClockKind::Real : machine::ClockKind::Virtual;
  options.passes = passes;
  if (!keys.empty()) {
    std::string error;
    auto parsed = host::ParseKeyScript(keys, error);
    if (!parsed) {
      PageNote(("keys: " + error).c_str());
      refusal = host::kExitUsage;
      return std::nullopt;
    }
    options.keys = std::move(*parsed);
  }
  if (hostCopy) {
    options.animation.hostPath = *hostCopy;
    options.animation.typed = hostCopy->filename().string();
  }
  options.commandTail = CommandTail(arguments, fileName);
  if (options.commandTail.size() > machine::kMaxCommandTail) {
    PageNote("the DOS command line is longer than DOS takes (126 characters)");
    refusal = host::kExitTailTooLong;
    return std::nullopt;
  }
  return options;
}

int Run(const std::string& arguments, const std::string& fileName, const std::string& keys, bool realClock,
        uint32_t passes) {
  int refusal = 0;
  const std::optional<host::HostOptions> options = PageOptions(arguments, fileName, keys, realClock, passes, refusal);
  if (!options) return refusal;

  machine::MachineSettings settings = options->Settings();
  settings.hostFiles = dosFiles;
  settings.currentDirectory = "/";
  std::unique_ptr<machine::Machine> m;
  if (realClock) {
    auto time = std::make_unique<web::BrowserTime>(control);
    time->SetRate(clockRate);
    if (control.paused) time->Suspend();
    browserTime = time.get();
    m = std::make_unique<machine::Machine>(settings, std::move(time));
  } else {
    m = std::make_unique<machine::Machine>(settings);
  }
  host::PlayerHost host(*options, std::make_unique<web::PageFrontEnd>(!realClock, control, m->Time()),
                        host::MakeMachineKeySink(*m));
  const host::RunOutcome run = host::RunOnce(*m, host, *options);
  browserTime = nullptr;
  if (!run.message.empty()) PageNote(run.message.c_str());
  // After the program's own message, the host's word on it, as the native host adds it.
  if (!run.refusalLine.empty()) PageNote(run.refusalLine.c_str());
  return run.exitStatus;
}

}  // namespace

extern "C" {

// Whether a name from the page (a file's own name) can be an entry of DOS's root folder.
bool UsableName(const std::string& name) { return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos; }

// What the page does with a file's bytes before it plays them. An FLC animation (the FLC mark) is
// converted into an FLI as `flimake --from` converts it, at the fit `fit` ("center", "crop",
// "scale"; empty is the page's default, scale): page.converted gets the FLI and the note that
// says so (one line, then the converter's notes), and the answer is 1; or, when it cannot be
// converted, no bytes and the reason, and 2. Anything else plays as it is: 0.
// Only an FLC is ever converted here, never an FLI: writing an FLI again runs the program, whose
// state is one image per process, and a run of the page's may be suspended in a wait.
EMSCRIPTEN_KEEPALIVE int fliplay_convert(const uint8_t* bytes, int size, const char* fit) {
  const std::span<const uint8_t> file(bytes, size > 0 ? static_cast<std::size_t>(size) : 0);
  if (!tools::HasFlcMark(file)) return 0;
  const std::string fitName = *fit ? fit : "scale";
  const tools::FitMode mode = tools::FitModeNamed(fitName);
  if (mode == tools::FitMode::None) {
    PageConverted(nullptr, 0, ("cannot convert the FLC animation: bad fit '" + fitName + "': center, crop or scale").c_str());
    return 2;
  }
  const tools::ConvertResult result = tools::ConvertToFli(file, mode);
  if (result.status != tools::ConvertResult::Status::Converted) {
    PageConverted(nullptr, 0, ("cannot convert the FLC animation: " + result.message).c_str());
    return 2;
  }
  const bool fitted = result.source.width != tools::kWidth || result.source.height != tools::kHeight;
  std::string text = "converted from FLC";
  if (fitted && !*fit) text += " with fit=scale, the page's default";
  for (const std::string& note : result.notes) text += "\n" + note;
  PageConverted(result.fli.data(), static_cast<int>(result.fli.size()), text.c_str());
  return 1;
}

// Makes `bytes` the one file in DOS's current directory, under its own name `name`. 0 when done.
EMSCRIPTEN_KEEPALIVE int fliplay_put_file(const char* name, const uint8_t* bytes, int size) {
  if (size < 0 || !UsableName(name)) return 1;
  auto files = std::make_shared<machine::MemoryHostFiles>();
  files->AddFile(std::string("/") + name, std::vector<uint8_t>(bytes, bytes + size));
  dosFiles = std::move(files);
  std::error_code error;
  std::filesystem::remove_all(kHostFolder, error);
  std::filesystem::create_directories(kHostFolder, error);
  hostCopy = kHostFolder / name;
  std::ofstream copy(*hostCopy, std::ios::binary);
  copy.write(reinterpret_cast<const char*>(bytes), size);
  if (!copy) hostCopy.reset();
  return 0;
}

// The name DOS reaches a file named `name` by when it is alone in DOS's current directory, as
// the native player passes a host file: its own, or its short-name alias ("Die Bar Sequence.fli"
// is DIEBAR~1.FLI). Empty for a name that cannot be a file there. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* fliplay_dos_name(const char* name) {
  static std::string dosName;
  dosName.clear();
  if (UsableName(name)) {
    machine::MemoryHostFiles files;
    files.AddFile(std::string("/") + name, {});
    dosName = files.ShortName(std::string("/") + name);
  }
  return dosName.c_str();
}

// Runs the player with these DOS arguments and file name, the keys= script, the clock and the
// passes (0: until a key), and tells the page its exit status (page.ended) when it ends, or -1
// when the page stopped it. The call returns to the page at the program's first wait; the
// strings are copied before that. The run starts paused when the page is paused.
EMSCRIPTEN_KEEPALIVE void fliplay_run(const char* arguments, const char* fileName, const char* keys, int realClock,
                                      int passes) {
  control.stopRequested = false;
  const int status = Run(arguments, fileName, keys, realClock != 0, passes > 0 ? static_cast<uint32_t>(passes) : 0);
  PageEnded(status);
}

// Asks a running player to stop at its next wait or look for host events; the page then wakes
// its sleep.
EMSCRIPTEN_KEEPALIVE void fliplay_stop() { control.stopRequested = true; }

// The host pause: while paused the program's clock stands still. The page then wakes the
// run's sleep, which goes on at the new pace.
EMSCRIPTEN_KEEPALIVE void fliplay_pause(int paused) {
  if (control.paused == (paused != 0)) return;
  control.paused = paused != 0;
  if (!browserTime) return;
  if (control.paused) {
    browserTime->Suspend();
  } else {
    browserTime->Resume();
  }
}

// How many emulated seconds pass in a second of the page's (¼ to 4, in quarters), for this run
// and the next.
EMSCRIPTEN_KEEPALIVE void fliplay_set_rate(double rate) {
  clockRate = machine::ClockRate::Of(static_cast<uint64_t>(std::lround(std::clamp(rate, 0.25, 4.0) * 4)), 4);
  if (browserTime) browserTime->SetRate(clockRate);
}

}  // extern "C"
