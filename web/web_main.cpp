// The page's entry points (page.js calls them): put the chosen file where DOS finds it, run the
// player on a fresh machine, stop a run.
#include <emscripten.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "browser_time.h"
#include "host/keys/key_names.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "page_host.h"
#include "player/program.h"

namespace {

using namespace fliplay;

// DOS's current directory, in the module's own in-memory file system.
const std::filesystem::path kDosDirectory = "/dos";

// Statuses of the page's own refusals, apart from the program's (as the native host's).
constexpr int kExitUsage = 64;
constexpr int kExitTailTooLong = 65;
constexpr int kExitStopped = -1;

bool stopRequested = false;

EM_JS(void, PageNote, (const char* text), { Page.note(UTF8ToString(text)); });
EM_JS(void, PageEnded, (int status), { Page.ended(status); });

// The command tail as COMMAND.COM builds it: a blank before each argument.
std::string CommandTail(const std::string& arguments, const std::string& fileName) {
  std::istringstream words(arguments);
  std::string tail, word;
  while (words >> word) tail += " " + word;
  if (!fileName.empty()) tail += " " + fileName;
  return tail;
}

int Run(const std::string& arguments, const std::string& fileName, const std::string& keys, bool realClock) {
  std::vector<host::ScriptedKey> script;
  if (!keys.empty()) {
    std::string error;
    auto parsed = host::ParseKeyScript(keys, error);
    if (!parsed) {
      PageNote(("keys: " + error).c_str());
      return kExitUsage;
    }
    script = std::move(*parsed);
  }
  const std::string tail = CommandTail(arguments, fileName);
  if (tail.size() > machine::kMaxCommandTail) {
    PageNote("the DOS command line is longer than DOS takes (126 characters)");
    return kExitTailTooLong;
  }

  machine::MachineSettings settings;
  settings.currentDirectory = kDosDirectory;
  std::unique_ptr<machine::Machine> m;
  if (realClock) {
    m = std::make_unique<machine::Machine>(settings, std::make_unique<web::BrowserTime>());
  } else {
    settings.clock = machine::ClockKind::Virtual;
    m = std::make_unique<machine::Machine>(settings);
  }
  web::PageHost host(*m, std::move(script), stopRequested);
  m->SetHost(&host);
  player::FliPlayer program;
  int status = 0;
  try {
    host.Start();
    const machine::RunResult result = machine::RunProgram(*m, program, tail);
    status = result.exitStatus;
    host.Finish(status);
    if (!result.fault.empty()) PageNote(("internal fault: " + result.fault).c_str());
  } catch (const web::PageStop&) {
    status = kExitStopped;
  }
  m->SetHost(nullptr);
  return status;
}

}  // namespace

extern "C" {

// Makes `bytes` the one file in DOS's current directory, under the DOS name `name`. The page
// gives long names their short alias first. 0 when done.
EMSCRIPTEN_KEEPALIVE int fliplay_put_file(const char* name, const uint8_t* bytes, int size) {
  std::error_code ec;
  std::filesystem::remove_all(kDosDirectory, ec);
  std::filesystem::create_directories(kDosDirectory, ec);
  if (ec) return 1;
  std::ofstream out(kDosDirectory / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), size);
  out.close();
  return out ? 0 : 1;
}

// Runs the player with these DOS arguments and file name, the keys= script and the clock, and
// tells the page its exit status (Page.ended) when it ends, or -1 when the page stopped it. The
// call returns to the page at the program's first wait; the strings are copied before that.
EMSCRIPTEN_KEEPALIVE void fliplay_run(const char* arguments, const char* fileName, const char* keys, int realClock) {
  stopRequested = false;
  const int status = Run(arguments, fileName, keys, realClock != 0);
  PageEnded(status);
}

// Asks a running player to stop at its next look for host events.
EMSCRIPTEN_KEEPALIVE void fliplay_stop() { stopRequested = true; }

}  // extern "C"
