#include "machine/machine.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "machine/bios_data.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/pit.h"
#include "machine/video.h"
#include "machine/xms.h"

namespace fliplay::machine {
namespace {

// The BIOS points every vector it does not serve at a lone IRET.
constexpr FarPtr kIretEntry{0xFF53, kBiosSegment};

// Reads of the clock (BIOS time of day and the timer's ports) are not counted as work, so the
// timer can tell a busy wait on it from a program that does something between two reads.
bool IsClockPort(uint16_t port) { return port >= board::kPitCounter0Port && port <= board::kPitCommandPort; }

// Sets a flag for a scope; a handler that ends the program unwinds through it.
class Flag {
 public:
  explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flag() { flag_ = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void NoCurrentMachine() { throw std::logic_error("no program is running on a machine"); }

CurrentMachineScope::CurrentMachineScope(Machine& m) : previous_(currentMachine) { currentMachine = &m; }
CurrentMachineScope::~CurrentMachineScope() { currentMachine = previous_; }

Machine::Machine(MachineSettings settings)
    : Machine(settings, settings.clock == ClockKind::Real ? MakeRealTime() : MakeVirtualTime()) {}

Machine::Machine(MachineSettings settings, std::unique_ptr<TimeSource> time)
    : settings_(std::move(settings)), time_(std::move(time)) {
  if (!time_) throw std::invalid_argument("a machine needs a time source");
  PowerOn();
}

Machine::~Machine() = default;

void Machine::PowerOn() {
  if (!settings_.hostFiles) settings_.hostFiles = std::make_shared<RealHostFiles>();
  InstallCode(kIretEntry, [](Regs&) {});
  for (unsigned n = 0; n < 256; ++n) memory_.WriteFar(n * 4, kIretEntry);
  // The devices set up their ports, firmware and BIOS data in their constructors; the DOS
  // kernel comes last, as it boots on top of the BIOS. What they took must be the board.
  poweringOn_ = true;
  video_ = std::make_unique<Video>(*this);
  pit_ = std::make_unique<Pit>(*this);
  keyboard_ = std::make_unique<Keyboard>(*this);
  xms_ = std::make_unique<Xms>(*this);
  dos_ = std::make_unique<Dos>(*this);
  poweringOn_ = false;
  board::Check(io_, takenAtPowerOn_);
}

void Machine::SetVector(uint8_t n, FarPtr p) {
  if (poweringOn_) {
    if (takenAtPowerOn_[n]) throw std::logic_error("vector " + HexText(n, 2) + " taken twice");
    takenAtPowerOn_[n] = true;
  }
  memory_.WriteFar(uint32_t{n} * 4, p);
}

void Machine::InstallCode(FarPtr at, NativeCode code) {
  std::unique_ptr<NativeCode>& place = code_[at.Linear()];
  if (place && dispatching_) retired_.push_back(std::move(place));
  place = std::make_unique<NativeCode>(std::move(code));
}

void Machine::InstallProgramCode(FarPtr at, NativeCode code) {
  const uint32_t linear = at.Linear();
  if (linear < uint32_t{kCodeSegment} * 16 || linear >= uint32_t{kDataSegment} * 16) {
    throw std::logic_error("program code outside the program's code segment");
  }
  InstallCode(at, std::move(code));
}

FarPtr Machine::NewRomEntry() {
  FarPtr entry{nextRomOffset_, kBiosSegment};
  nextRomOffset_ = static_cast<uint16_t>(nextRomOffset_ + 0x10);
  return entry;
}

void Machine::Dispatch(FarPtr at, Regs& regs) {
  // Code at an address where nothing is installed is taken as a lone IRET/RETF: the machine
  // runs no x86 instructions.
  auto it = code_.find(at.Linear());
  if (it == code_.end()) return;
  NativeCode& code = *it->second;
  // Counts the dispatches under way, also when a handler ends the program and unwinds.
  struct Depth {
    Machine& m;
    explicit Depth(Machine& machine) : m(machine) { ++m.dispatching_; }
    ~Depth() {
      if (--m.dispatching_ == 0) m.retired_.clear();
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(*this);
  code(regs);
}

void Machine::Int(uint8_t vector, Regs& regs) {
  if (vector != 0x1A) ++workSerial_;
  Spend(settings_.cost.interruptCall);
  Dispatch(Vector(vector), regs);
  Update();
}

void Machine::FarCall(FarPtr entry, Regs& regs) {
  ++workSerial_;
  Spend(settings_.cost.interruptCall);
  Dispatch(entry, regs);
  Update();
}

uint8_t Machine::In(uint16_t port) {
  if (!IsClockPort(port)) ++workSerial_;
  Spend(settings_.cost.portAccess);
  return io_.Read(port);
}

void Machine::Out(uint16_t port, uint8_t value) {
  if (!IsClockPort(port)) ++workSerial_;
  Spend(settings_.cost.portAccess);
  io_.Write(port, value);
}

void Machine::OutBlock(uint16_t port, const uint8_t* data, std::size_t count) {
  ++workSerial_;
  Spend(uint64_t{settings_.cost.portAccess} * count);
  io_.WriteBlock(port, data, count);
}

void Machine::Cli() { interruptsEnabled_ = false; }

void Machine::Sti() {
  interruptsEnabled_ = true;
  Update();
}

void Machine::FramePresented(uint32_t chunkBytes) {
  ++workSerial_;
  // A000h:0000h plus 64000 bytes lies well inside the 1 MB address space.
  const std::span<const uint8_t, kPicturePixels> pixels(memory_.Segment(Video::kGraphicsSegment), kPicturePixels);
  host_->FramePresented(FrameView{pixels, video_->Dac(), ClockTimeNow(), Now(), chunkBytes});
  host_->Poll(Now());
  Update();
}

void Machine::PassEnded() {
  host_->PassEnded(Now());
  // A key the host strikes now is in the BIOS buffer before the program looks for one.
  Update();
}

int32_t ClockTimeOf(uint32_t ticks, uint32_t count) {
  // As the program's fine clock assembles it, the fraction being 256 minus the count's high
  // byte, but without its brief step back: during a period's last 256 input clocks the high
  // byte is 0, and the fraction is taken as 256, the next tick's start, not as 0. The tick count
  // is below 2^24, so the result stays positive.
  // A count of 65536 is the first clock of a period, whose tick has already been counted.
  const uint32_t fraction = count >= 65536 ? 0 : 256 - ((count >> 8) & 0xFF);
  return static_cast<int32_t>((ticks & 0xFFFFFFu) * 256 + fraction);
}

int32_t Machine::ClockTimeNow() { return ClockTimeOf(memory_.Read32(bda::kTickCount), pit_->CountNow()); }

void Machine::Spend(uint64_t inputClocks) {
  time_->Charge(inputClocks);
  Update();
}

int Machine::SleepInput() const { return time_->IsVirtual() ? -1 : host_->InputDescriptor(); }

void Machine::IdleUntil(uint64_t inputClocks) {
  // Virtual time gets there in one step. A real sleep ends when the host's input arrives, where
  // the host has a descriptor for it; otherwise it is cut into the host's slices, with the
  // host's events brought in and the devices updated between them. A sleep that a signal or a
  // key ended early goes on the same way once the host has looked.
  do {
    host_->Poll(Now());
    const int input = SleepInput();
    const uint64_t now = Now();
    if (input >= 0) {
      // What the host brought in takes effect before the sleep (a key's interrupt is due now),
      // and the sleep ends at the devices' next event that is not quiet (that key's release).
      Update();
      time_->WaitUntilInput(std::min(inputClocks, std::max(NextLoudEvent(), now + 1)), input);
    } else {
      const uint64_t slice = time_->IsVirtual() ? 0 : host_->PollIntervalInputClocks();
      time_->WaitUntil(slice != 0 && inputClocks > now && inputClocks - now > slice ? now + slice : inputClocks);
    }
    Update();
  } while (Now() < inputClocks);
}

uint64_t Machine::NextLoudEvent() const {
  uint64_t when = std::numeric_limits<uint64_t>::max();
  for (const auto& source : eventSources_) {
    if (!source.quiet || !source.quiet()) when = std::min(when, source.next());
  }
  return when;
}

void Machine::RaiseIrq(Irq line) { pendingIrqs_ |= static_cast<uint8_t>(1u << static_cast<unsigned>(line)); }

void Machine::ServeInterrupts() {
  while (pendingIrqs_ && interruptsEnabled_ && !inHardwareInterrupt_) {
    unsigned line = 0;
    while (!(pendingIrqs_ & (1u << line))) ++line;
    pendingIrqs_ = static_cast<uint8_t>(pendingIrqs_ & ~(1u << line));
    // The CPU clears IF on entry to a handler: a request raised meanwhile waits for its IRET.
    Flag inHandler(inHardwareInterrupt_);
    Regs regs;
    Dispatch(Vector(board::VectorOf(static_cast<Irq>(line))), regs);
  }
}

void Machine::UpdateDevices() {
  if (updating_) return;
  Flag updating(updating_);
  const uint64_t now = time_->Now();
  for (;;) {
    // A handler may make a device's next event due at once (the keyboard's next byte).
    ServeInterrupts();
    EventSource* soonest = nullptr;
    uint64_t when = std::numeric_limits<uint64_t>::max();
    for (auto& source : eventSources_) {
      if (uint64_t t = source.next(); t < when) {
        when = t;
        soonest = &source;
      }
    }
    if (!soonest || when > now) {
      nextEventAt_ = when;
      break;
    }
    soonest->fire(when);
  }
}

}  // namespace fliplay::machine
