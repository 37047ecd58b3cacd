/*
 * Turns the host's command line into checked settings for one run, or for a collection of runs
 * under --each. ParseHostCommandLine reads the host options up to the DOS arguments, checks the
 * combinations that depend on more than one option, then finds the animation and builds the DOS
 * command tail. With --each, FindCollection copies the parsed options once per file and fills in
 * that file's outputs, animation and tail. Faults come back as a Refuse outcome with a message and
 * exit status; nothing is printed here. HostOptions::Settings later translates the options for the
 * machine.
 */
#include "host/options.h"

#include <charconv>
#include <filesystem>
#include <set>
#include <string_view>
#include <thread>

#include "host/keys/host_chords.h"
#include "host/outputs/video_record.h"
#include "machine/dos.h"
#include "player/command_line.h"

namespace fliplay::host {
namespace {

// A scaled video from the picture's own size to ten times it: beyond, the encoder's memory grows
// past what a recording may take.
constexpr VideoSize kMinVideoSize{320, 200};
// These limits also stand as plain text in the refusals of ParseHostCommandLine, and the video
// sizes in UsageText too, so a change here has to be made there as well.
constexpr VideoSize kMaxVideoSize{3200, 2400};
constexpr uint32_t kMaxPasses = 1000000;
constexpr uint32_t kMaxJobs = 1024;

// Accepts digits alone, from 0 to `max` inclusive. Overflow of 32 bits and trailing characters
// give nothing, just as a value above `max` does. Callers for which 0 makes no sense, such as
// --passes and --jobs, test for it themselves.
std::optional<uint32_t> ParseNumber(std::string_view digits, uint32_t max) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > max) return std::nullopt;
  return value;
}

// W x H, with an x or a multiplication sign between; each an even number (YUV 4:2:0 halves both)
// that the encoders take.
std::optional<VideoSize> ParseVideoSize(std::string_view text) {
  // The first sign in this list that occurs in the text decides the split. The multiplication sign
  // takes more than one byte in UTF-8, so the height starts at sign.size() past the match, not at
  // one past it.
  for (std::string_view sign : {"x", "X", "\u00D7"}) {
    const std::size_t at = text.find(sign);
    if (at == std::string_view::npos) continue;
    const auto width = ParseNumber(text.substr(0, at), kMaxVideoSize.width);
    const auto height = ParseNumber(text.substr(at + sign.size()), kMaxVideoSize.height);
    // ParseNumber has already held both sides to the maximum, which leaves the minimum and
    // evenness. 1600x1200 passes; 321x200 fails for its odd width and 320x198 for its height.
    if (!width || !height || *width < uint32_t{kMinVideoSize.width} || *height < uint32_t{kMinVideoSize.height} ||
        *width % 2 || *height % 2) {
      // A bad size ends the search, since trying another sign could not make this text valid.
      break;
    }
    return VideoSize{static_cast<int>(*width), static_cast<int>(*height)};
  }
  return std::nullopt;
}

// A decimal number such as 2, 0.5 or 0.125, as an exact fraction within 1/8 to 8.
std::optional<machine::ClockRate> ParseTimeScale(std::string_view text) {
  // The number is built from its digits in integers, with no floating point, so that the rate is
  // exact.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // At most two digits before the point and three after it keep the numerator at or below 99999,
  // so the sums below cannot overflow. Three places are enough for the smallest rate, 0.125.
  if ((whole.empty() && fraction.empty()) || fraction.size() > 3 || whole.size() > 2) return std::nullopt;
  // A point must have digits after it: "2." is refused, while ".5" is taken as 5/10.
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  uint64_t num = 0, den = 1;
  // The digits on both sides of the point run together into one numerator, and each digit after
  // the point multiplies the denominator by ten. "0.125" becomes 125/1000 and "2" becomes 2/1.
  for (std::string_view digits : {whole, fraction}) {
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      num = num * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  for (std::size_t i = 0; i < fraction.size(); ++i) den *= 10;
  const machine::ClockRate rate = machine::ClockRate::Of(num, den);
  if (!rate.InRange()) return std::nullopt;
  return rate;
}

// The default status marks a usage error, for which main adds the hint to try --help. Pass another
// status where the command line was well formed but cannot be carried out.
CommandLineOutcome Refuse(std::string message, int status = kExitUsage) {
  CommandLineOutcome outcome;
  outcome.action = CommandLineOutcome::Action::Refuse;
  outcome.message = std::move(message);
  outcome.exitStatus = status;
  return outcome;
}

// Shared by the single run and --each, so both report a long tail in the same words and with the
// same exit status.
CommandLineOutcome TailTooLong(std::size_t length) {
  return Refuse("the DOS command line is " + std::to_string(length) + " characters long; DOS takes at most " +
                    std::to_string(machine::kMaxCommandTail),
                kExitTailTooLong);
}

// The same output path, however it is spelled.
std::string OutputKey(const std::string& path) {
  // The comparison works on the text of the path alone, so the output need not exist yet.
  // "out/a.gif" and "./out/x/../a.gif" get the same key, but two names joined by a symbolic link
  // do not. If the current folder cannot be had, the path is compared as given.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::string key = absolute.lexically_normal().string();
  // A folder may be written with or without its final slash: "out/" and "out" must give one key.
  // The size test leaves the root folder "/" as it is.
  if (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

// The runs of --each: the leading DOS arguments that begin with "-" are the DOS options, given
// to every file; each argument after them is a file. Refused (with the outcome) when there is
// no file, a pattern is not one, or two files would write one output.
std::optional<CommandLineOutcome> FindCollection(const std::vector<std::string>& dosArguments, const HostOptions& host,
                                                 const machine::HostFiles& files, std::optional<unsigned> jobs,
                                                 std::optional<Collection>& each) {
  std::vector<std::string> dosOptions;
  // Options count as such just before the first file. In "-D A.FLI -N" the -D goes to every run,
  // and -N is taken as the name of a second file.
  std::size_t first = 0;
  while (first < dosArguments.size() && player::IsOption(dosArguments[first])) dosOptions.push_back(dosArguments[first++]);
  Collection c;
  c.files.assign(dosArguments.begin() + static_cast<std::ptrdiff_t>(first), dosArguments.end());
  if (c.files.empty()) return Refuse("option --each: no file to play (fliplay --each [OPTION]... FILE...)");
  // hardware_concurrency may return 0 when the number is not known; one job is used then. A --jobs
  // value goes before the number of cores.
  const unsigned cores = std::thread::hardware_concurrency();
  c.jobs = jobs.value_or(cores == 0 ? 1 : cores);
  const bool several = c.files.size() > 1;
  // One set serves the recordings and traces of all the files, so a clash is found between any two
  // of them.
  std::set<std::string> outputs;
  std::vector<std::string> owners;
  for (const std::string& file : c.files) {
    // Each run starts from a fresh copy of the host options, in which --record and --trace still
    // hold their patterns. Expanding them in `host` itself would give later files the first file's
    // name.
    HostOptions run = host;
    run.stopLeavesNoOutput = true;
    // The pairs hold pointers into this run's copy, so that writing through `path` replaces the
    // pattern with the expanded name. An option that was not given has an empty path and is passed
    // over.
    for (auto [option, path] : {std::pair{"--record", &run.recordPath}, std::pair{"--trace", &run.traceFile}}) {
      if (path->empty()) continue;
      const std::string pattern = *path;
      const auto expanded = ExpandOutputPattern(pattern, file);
      if (!expanded) {
        return Refuse("option " + std::string(option) + ": '" + pattern + "' holds a % that is neither %n (the file's name) nor %%");
      }
      // One file may go to a fixed name; several would write over each other. This is tested
      // before the clash below so that the message can point to the missing %n.
      if (several && pattern.find("%n") == std::string::npos) {
        return Refuse("option " + std::string(option) + ": '" + pattern +
                      "' has no %n: with --each every file needs an output of its own (" + option + "=out/%n...)");
      }
      // insert reports false when the key is already there. Patterns with %n can still clash,
      // because the folder and extension are dropped: a/X.FLI and b/X.FLI both turn out/%n.gif
      // into out/X.gif.
      if (!outputs.insert(OutputKey(*expanded)).second) {
        return Refuse("option " + std::string(option) + ": two of the files would write " + *expanded +
                      "; give them names that differ, or play them in two runs");
      }
      *path = *expanded;
    }
    // The shared DOS options followed by one file form the same argument list that a single run
    // would get, so the animation and tail are found by the same two calls.
    std::vector<std::string> arguments = dosOptions;
    arguments.push_back(file);
    run.animation = FindAnimationFile(arguments, files);
    run.commandTail = BuildCommandTail(arguments, run.animation);
    // The length is tested for each file, as the tail can differ from file to file. One that is
    // too long refuses the whole collection before any file is played.
    if (run.commandTail.size() > machine::kMaxCommandTail) return TailTooLong(run.commandTail.size());
    c.runs.push_back(std::move(run));
  }
  // Filled in last, so a refusal leaves `each` untouched. An empty return value means success
  // here.
  each = std::move(c);
  return std::nullopt;
}

}  // namespace

// Expands %n to the file's name without folder and last extension, and %% to a single %. For the
// file "films/a.b.fli", "out/%n.gif" gives "out/a.b.gif". The inserted name is not scanned again,
// so a % in a file name stays as it is.
std::optional<std::string> ExpandOutputPattern(std::string_view pattern, std::string_view file) {
  const std::string name = std::filesystem::path(file).stem().string();
  std::string out;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '%') {
      out += pattern[k];
      continue;
    }
    // A % at the very end has no letter after it. Without this test the next step would read past
    // the pattern.
    if (k + 1 == pattern.size()) return std::nullopt;
    // Moving k here consumes the second character of the pair, so the "%n" left over from "%%n" is
    // not expanded: that pattern gives the text "%n".
    const char what = pattern[++k];
    if (what == 'n') out += name;
    else if (what == '%') out += '%';
    else return std::nullopt;
  }
  return out;
}

// Call this after the animation has been pinned: an animation without a pin leaves the machine's
// own choice of host files in place.
machine::MachineSettings HostOptions::Settings() const {
  machine::MachineSettings settings;
  settings.clock = clock;
  settings.xmsInstalled = xmsInstalled;
  settings.xmsFreeKb = xmsFreeKb;
  // The option counts KB and the machine counts bytes: 640 becomes 655360. When --memory was not
  // given, the machine's default stays.
  if (memoryKb) settings.heapFreeBytes = *memoryKb * 1024;
  settings.adapterReportsMode13h = !noMode13h;
  settings.currentDirectory = animation.dosFolder;
  if (animation.pinned) {
    auto files = std::make_shared<machine::RealHostFiles>();
    // The pinned file is handed to the file layer so that DOS opens that very file, even if
    // another has since appeared under its name.
    files->Pin(animation.pinned);
    settings.hostFiles = std::move(files);
  }
  return settings;
}

// The form that main uses, looking for animations among the real files; the other form takes any
// HostFiles.
CommandLineOutcome ParseHostCommandLine(const std::vector<std::string>& args) {
  return ParseHostCommandLine(args, machine::RealHostFiles());
}

// Works in three stages: the loop reads single options, the tests after it compare options with
// each other, and the rest deals with the DOS arguments. `files` is used just in the last stage.
CommandLineOutcome ParseHostCommandLine(const std::vector<std::string>& args, const machine::HostFiles& files) {
  CommandLineOutcome outcome;
  HostOptions& o = outcome.options;
  bool each = false;
  std::optional<unsigned> jobs;
  // Declared outside the loop because its final value marks where the DOS arguments begin.
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The separator itself belongs to neither side, so it is stepped over before leaving the loop.
    if (arg == "--") {
      ++i;
      break;
    }
    // The first argument that does not begin with two dashes starts the DOS part, so -D or a file
    // name needs no separator before it.
    if (!arg.starts_with("--")) break;
    // The split is at the first equals sign, so a value may hold more of them: --record=a=b.gif
    // names the file a=b.gif.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view{};
    auto needsValue = [&] { return Refuse("option " + std::string(name) + " needs a value (" + std::string(name) + "=...)"); };
    auto badValue = [&](std::string_view expected) {
      return Refuse("option " + std::string(name) + ": '" + std::string(value) + "' is not " + std::string(expected));
    };
    if (name == "--help" || name == "--version" || name == "--no-mode13h" || name == "--each") {
      if (hasValue) return Refuse("option " + std::string(name) + " takes no value");
      // Help wins over version in either order. Reading goes on after both, so a bad option
      // further along is still refused.
      if (name == "--help") outcome.action = CommandLineOutcome::Action::Help;
      if (name == "--version" && outcome.action != CommandLineOutcome::Action::Help) {
        outcome.action = CommandLineOutcome::Action::Version;
      }
      if (name == "--no-mode13h") o.noMode13h = true;
      if (name == "--each") each = true;
      continue;
    }
    // Unknown names are caught before the test for a value, so that a misspelled option without
    // one is reported as unknown and not as lacking its value. A new option with a value must be
    // added to this list as well as to the chain below.
    if (name != "--display" && name != "--terminal" && name != "--clock" && name != "--keys" && name != "--record" &&
        name != "--record-scale" && name != "--passes" && name != "--trace" && name != "--xms" && name != "--memory" &&
        name != "--shots" && name != "--time-scale" &&
        name != "--jobs") {
      return Refuse("unknown option " + std::string(name) + " (the DOS command line starts after --)");
    }
    // An equals sign with nothing after it counts as no value, so the branches below can rely on a
    // text that is not empty.
    if (!hasValue || value.empty()) return needsValue();
    if (name == "--display") {
      if (value == "auto") o.display = Display::Auto;
      else if (value == "window") o.display = Display::Window;
      else if (value == "terminal") o.display = Display::Terminal;
      else if (value == "none") o.display = Display::None;
      else return badValue("auto, window, terminal or none");
    } else if (name == "--terminal") {
      if (value == "auto") o.terminalGraphics = TerminalGraphics::Auto;
      else if (value == "sixel") o.terminalGraphics = TerminalGraphics::Sixel;
      else if (value == "kitty") o.terminalGraphics = TerminalGraphics::Kitty;
      else if (value == "iterm") o.terminalGraphics = TerminalGraphics::Iterm;
      else if (value == "blocks") o.terminalGraphics = TerminalGraphics::Blocks;
      else return badValue("auto, sixel, kitty, iterm or blocks");
    } else if (name == "--clock") {
      if (value == "real") o.clock = machine::ClockKind::Real;
      else if (value == "virtual") o.clock = machine::ClockKind::Virtual;
      else return badValue("real or virtual");
    } else if (name == "--keys") {
      std::string error;
      auto keys = ParseKeyScript(value, error);
      if (!keys) return Refuse("option --keys: " + error);
      // Repeated --keys options add up in the order given, whereas a later value of the other
      // options replaces the earlier one.
      o.keys.insert(o.keys.end(), keys->begin(), keys->end());
    } else if (name == "--record") {
      // A name such as out.avi would otherwise be taken for a folder of PNGs, so it is refused
      // before it is stored.
      if (IsUnwrittenMediaName(std::string(value))) {
        return Refuse("option --record: '" + std::string(value) + "' names a format fliplay does not write; it writes " +
                      VideoExtensionList() + " videos, or a folder of PNGs for a name without an extension or ending in /");
      }
      o.recordPath = value;
    } else if (name == "--record-scale") {
      if (auto size = ParseVideoSize(value)) o.recordScale = *size;
      else return badValue("WxH, even numbers from 320x200 to 3200x2400 (1600x1200)");
    } else if (name == "--passes") {
      // Zero passes stands for no limit having been given in the tests further down, so it cannot
      // be typed as a value.
      if (auto passes = ParseNumber(value, kMaxPasses); passes && *passes >= 1) o.passes = *passes;
      else return badValue("a number of passes from 1 to 1000000");
    } else if (name == "--trace") {
      o.traceFile = value;
    } else if (name == "--xms") {
      if (value == "off") {
        o.xmsInstalled = false;
      } else if (auto kb = ParseNumber(value, 65535)) {
        // Needed when an earlier --xms=off on the same line is overridden by a size. A size of 0
        // keeps the driver installed with no free memory, which is not the same as off.
        o.xmsInstalled = true;
        // The cast loses nothing: ParseNumber has capped the value at 65535, the largest that 16
        // bits hold.
        o.xmsFreeKb = static_cast<uint16_t>(*kb);
      } else {
        return badValue("off or a size in KB from 0 to 65535");
      }
    } else if (name == "--jobs") {
      // Kept in a local until the loop ends, since --each may come after --jobs.
      if (auto n = ParseNumber(value, kMaxJobs); n && *n >= 1) jobs = *n;
      else return badValue("a number of files at once from 1 to 1024");
    } else if (name == "--shots") {
      o.shotsDir = value;
    } else if (name == "--time-scale") {
      if (auto rate = ParseTimeScale(value)) o.timeScale = *rate;
      else return badValue("a rate from 0.125 to 8 (0.5, 2)");
    } else if (name == "--memory") {
      if (auto kb = ParseNumber(value, 640)) o.memoryKb = *kb;
      else return badValue("a size in KB from 0 to 640");
    }
  }
  // These tests wait for the end of the loop because the options may come in any order:
  // --record-scale may stand before the --record it depends on, and --time-scale before --clock.
  if (o.recordScale) {
    const auto format = VideoFormatOf(o.recordPath);
    if (!format || !VideoIsScaled(*format)) return Refuse("option --record-scale: only an .mp4 or .webm recording is scaled");
  }
  if (jobs && !each) return Refuse("option --jobs: only with --each");
  if (!o.timeScale.IsOwn() && o.clock != machine::ClockKind::Real) {
    return Refuse("option --time-scale: only a real-time run (--clock=real) has a rate to scale");
  }
  // Help and version leave here, before the DOS arguments are looked at, so neither needs a file
  // to be named.
  if (outcome.action != CommandLineOutcome::Action::Run) return outcome;
  // In virtual time nothing waits: a run that writes and has nothing to end it would fill the
  // disk at several megabytes a second.
  if (o.clock == machine::ClockKind::Virtual && o.passes == 0 && o.keys.empty() &&
      (!o.recordPath.empty() || !o.traceFile.empty())) {
    // Set before the branch for --each, so that every run of a collection copies the limit too.
    o.passes = 1;
  }
  const std::vector<std::string> dosArguments(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (each) {
    // A value returned here is the refusal. On success the runs are in outcome.each, while
    // outcome.options keeps the unexpanded patterns and no animation.
    if (auto refusal = FindCollection(dosArguments, o, files, jobs, outcome.each)) return *refusal;
    return outcome;
  }
  // The animation is found first because the command tail is built from it.
  o.animation = FindAnimationFile(dosArguments, files);
  o.commandTail = BuildCommandTail(dosArguments, o.animation);
  if (o.commandTail.size() > machine::kMaxCommandTail) return TailTooLong(o.commandTail.size());
  return outcome;
}

// An empty result means there is nothing to say. One display, output, scripted key or pass limit
// is enough to silence the notice, since the run then shows something, leaves something or may end
// by itself.
std::string EndlessRunNotice(const HostOptions& options) {
  if (options.display != Display::None || !options.recordPath.empty() || !options.traceFile.empty() ||
      !options.keys.empty() || options.passes != 0) {
    return {};
  }
  return "nothing is shown or written and no key will come: playing until a signal ends it (Ctrl-C)";
}

// The defaults, ranges and key names are written out by hand, so they have to follow changes to
// the parser above and to the table that LookupKeyName searches. The text on the host keys comes
// from HostKeysHelp, which is appended at the end.
std::string UsageText() {
  return std::string("Usage: fliplay [HOST-OPTION]... [--] [DOS-ARGUMENT]...\n"
         "       fliplay --each [HOST-OPTION]... [-D] [-N] [-Snn] FILE...\n"
         "Plays an FLI animation as the DOS player does, on an emulated PC.\n"
         "The DOS arguments are the player's own: [-D] [-N] [-Snn] FILE[.FLI]\n"
         "  -D    play from the disk, frame by frame, instead of loading the file into XMS\n"
         "  -N    play even when the video adapter does not report mode 13h\n"
         "  -Snn  the delay between frames, nn (0 to 99) times about 14 ms, over the file's own\n"
         "  FILE  a DOS name in the current folder (.FLI is added) or any path to a file\n"
         "The animation loops; a key that makes a keystroke ends it at the end of the frame on\n"
         "the screen (a Shift, Ctrl or Alt alone does not, nor do the host keys). A file cut\n"
         "short ends with run-time error 201 from XMS, 100 with -D. A file with no write\n"
         "permission bit, or on a read-only file system, is read-only for DOS and refused: the\n"
         "program opens its file for writing.\n"
         "\n"
         "Host options (before the DOS arguments):\n"
         "  --display=auto|window|terminal|none  where the picture goes (default auto)\n"
         "  --terminal=auto|sixel|kitty|iterm|blocks\n"
         "                                       how the terminal shows the picture: asked of\n"
         "                                       the terminal, sixel images, kitty's or iTerm2's\n"
         "                                       images, or half blocks (default auto)\n"
         "  --clock=real|virtual                 real time, or exact emulated time (default real)\n"
         "  --keys=WHEN:KEY[,WHEN:KEY]...        scripted keys; WHEN is fN (after frame N) or\n"
         "                                       tN (N clock units after the start); KEY is a key\n"
         "                                       name in any case, +KEY only presses, -KEY only\n"
         "                                       releases\n"
         "  --record=DIR                         write each frame as DIR/NNNNNN.png (DIR: a name\n"
         "                                       without an extension, one ending in /, or a folder)\n"
         "  --record=FILE.mkv|.gif|.apng|.mp4|.webm\n"
         "                                       write one video instead: .mkv, .gif and .apng\n"
         "                                       with the exact pictures and times, .mp4 and\n"
         "                                       .webm scaled for sharing; other media names\n"
         "                                       (.avi .png ...) are refused\n"
         "  --record-scale=WxH                   the size of an .mp4 or .webm, even numbers from\n"
         "                                       320x200 to 3200x2400 (default 1600x1200)\n"
         "  --passes=N                           end after N passes through the loop, as a key\n"
         "                                       pressed after the last frame of pass N would;\n"
         "                                       a pass cut short by a key event counts as one.\n"
         "                                       With --clock=virtual, --record or --trace and\n"
         "                                       no --keys, the default is 1\n"
         "  --trace=FILE                         write a JSON Lines trace of modes, frames, exit\n"
         "  --shots=DIR                          where the host keys' screenshots and captures go\n"
         "                                       (default the current folder)\n"
         "  --time-scale=X                       start the clock at X times its rate, 0.125 to 8\n"
         "                                       (real time only)\n"
         "  --each                               play each FILE in turn, a fresh run of the\n"
         "                                       program with the same options for each; %n in\n"
         "                                       --record and --trace is the file's name without\n"
         "                                       folder and extension (%% a %), and with several\n"
         "                                       files each must have an output of its own. A key\n"
         "                                       ends the file playing; Ctrl-C, closing the window\n"
         "                                       or a signal ends them all. Exit status: 0, or the\n"
         "                                       first that is not\n"
         "  --jobs=N                             with --each, --clock=virtual and --display=none:\n"
         "                                       up to N files at once (default: the cores)\n"
         "  --xms=off|KB                         the XMS driver and its free memory (default 65535)\n"
         "  --memory=KB                          free conventional memory for the heap\n"
         "  --no-mode13h                         the video adapter does not report mode 13h\n"
         "  --help, --version\n"
         "\n"
         "Key names: esc enter space a-z 0-9 f1-f12 up down left right lshift rshift lctrl lalt\n"
         "           ctrl-break ctrl-c\n"
         "\n") +
         HostKeysHelp();
}

// FLIPLAY_VERSION has to be a macro that expands to a string literal, as it is joined to its
// neighbours at compile time.
std::string VersionText() { return "fliplay " FLIPLAY_VERSION "\n"; }

}  // namespace fliplay::host
