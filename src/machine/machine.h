#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/board.h"
#include "machine/host_files.h"
#include "machine/host_link.h"
#include "machine/io_bus.h"
#include "machine/memory.h"
#include "machine/native_code.h"
#include "machine/regs.h"
#include "machine/settings.h"
#include "machine/time_source.h"

namespace fliplay::machine {

class Video;
class Pit;
class Keyboard;
class Dos;
class Xms;

// Where firmware code lives in the emulated ROM; each service gets its own entry address.
inline constexpr uint16_t kBiosSegment = 0xF000;

// The emulated IBM-compatible PC. It owns the address space, the I/O bus, the interrupt
// controller and the devices; the program reaches it through the operations of machine/cpu.h.
class Machine {
 public:
  explicit Machine(MachineSettings settings = {});
  // A machine on a clock the host provides (a browser's, which must hand control back to the
  // page while it waits, or a test's host clock behind real time); `settings.clock` is then
  // not consulted.
  Machine(MachineSettings settings, std::unique_ptr<TimeSource> time);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineSettings& Settings() const { return settings_; }
  Memory& Mem() { return memory_; }
  const Memory& Mem() const { return memory_; }
  IoBus& Io() { return io_; }

  // The files DOS serves: the settings' own, or the host's real file system.
  HostFiles& HostFileSystem() { return *settings_.hostFiles; }

  // The front-end; the machine works without one.
  void SetHost(HostLink* host) { host_ = host ? host : &noHost_; }
  HostLink& Host() { return *host_; }
  // The ClockTime now, as the notifications to the host carry it: the BIOS tick count times 256
  // plus the fraction of the current tick from the high byte of the timer's count, as the
  // program's fine clock reads it except that it never steps back at a tick's end.
  int32_t ClockTimeNow();

  // --- What the processor does for the program ---------------------------------------------
  void Int(uint8_t vector, Regs& regs);   // INT n through the vector table
  void FarCall(FarPtr entry, Regs& regs); // CALL FAR to native code
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  void OutBlock(uint16_t port, const uint8_t* data, std::size_t count);  // rep outsb
  void Cli();
  void Sti();
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  // The program marks each frame it has finished applying; the host presents it.
  void FramePresented(uint32_t chunkBytes);
  // The program marks the end of each pass through its loop; the host counts them.
  void PassEnded();

  // --- Native code and the vector table -----------------------------------------------------
  // Installs native code at an address; a later install at the same address replaces it.
  void InstallCode(FarPtr at, NativeCode code);
  // The same for the program's own code, which stands in its code segment and nowhere else:
  // anywhere outside it is a fault of ours.
  void InstallProgramCode(FarPtr at, NativeCode code);
  // Hands out a fresh address in the ROM for a firmware service.
  FarPtr NewRomEntry();
  FarPtr Vector(uint8_t n) const { return memory_.ReadFar(uint32_t{n} * 4); }
  // At power-on a vector may be taken once (machine/board.h lists them); a second take fails.
  void SetVector(uint8_t n, FarPtr p);

  // --- Time and hardware interrupts -----------------------------------------------------------
  TimeSource& Time() { return *time_; }
  uint64_t Now() const { return time_->Now(); }
  // Charges the cost of an operation, then brings the devices up to the new time.
  void Spend(uint64_t inputClocks);
  // Lets time pass until `inputClocks` while the program has nothing else to do. In real time
  // the host is polled at least as often as it asks (HostLink::PollIntervalInputClocks).
  void IdleUntil(uint64_t inputClocks);
  // The descriptor whose input ends IdleUntil's real-time sleeps (the host's, HostLink::
  // InputDescriptor), or -1 when they are not so ended: in virtual time, or with none.
  int SleepInput() const;
  // Counts the program's operations other than reads of the clock; a device uses it to tell a
  // busy poll of the clock from real work.
  uint64_t WorkSerial() const { return workSerial_; }

  // A device raises a request line; the 8259 holds one request per line until it is served.
  void RaiseIrq(Irq line);
  // Device events at a future time (a timer period's end, a key arriving): the machine asks
  // each source for its next event and fires it when time gets there.
  struct EventSource {
    std::function<uint64_t()> next;   // UINT64_MAX when none
    std::function<void(uint64_t)> fire;
    // Whether its events change only what the program reads, so that an idle sleep may pass
    // them and fire them when it ends: none does when not given.
    std::function<bool()> quiet = {};
  };
  void AddEventSource(EventSource source) {
    eventSources_.push_back(std::move(source));
    Reschedule();
  }
  // A device whose next event may have come nearer other than by firing one (a key queued, a
  // new count) says so; the machine asks the sources again at its next update.
  void Reschedule() { nextEventAt_ = 0; }
  // Brings every device up to the current time and serves pending requests if interrupts are
  // enabled. Called by every operation of the processor, so it costs a comparison when nothing
  // is due.
  void Update() {
    if (Now() < nextEventAt_ && !(pendingIrqs_ && interruptsEnabled_)) return;
    UpdateDevices();
  }

  // --- Devices ----------------------------------------------------------------------------------
  Video& Vid() { return *video_; }
  Pit& Timer() { return *pit_; }
  Keyboard& Kbd() { return *keyboard_; }
  Dos& DosServices() { return *dos_; }
  Xms& XmsDriver() { return *xms_; }

  // What the program wrote to DOS standard output, for tests: the first bytes, up to the
  // history limit.
  const std::string& StandardOutputText() const { return stdout_; }
  void AppendStandardOutput(uint8_t ch) {
    if (stdout_.size() < settings_.history.standardOutputBytes) stdout_.push_back(static_cast<char>(ch));
    host_->StandardOutput(ch);
  }

 private:
  void PowerOn();
  void UpdateDevices();
  // The soonest event of a source that is not quiet now, UINT64_MAX when none.
  uint64_t NextLoudEvent() const;
  void ServeInterrupts();
  void Dispatch(FarPtr at, Regs& regs);

  MachineSettings settings_;
  Memory memory_;
  IoBus io_;
  std::unique_ptr<TimeSource> time_;
  HostLink noHost_;
  HostLink* host_ = &noHost_;

  // Each handler in a place of its own, so that one that reinstalls or removes itself goes on
  // running: what it replaced is kept in `retired_` until the outermost dispatch returns.
  std::unordered_map<uint32_t, std::unique_ptr<NativeCode>> code_;
  std::vector<std::unique_ptr<NativeCode>> retired_;
  int dispatching_ = 0;
  uint16_t nextRomOffset_ = 0x1000;

  bool interruptsEnabled_ = true;
  uint8_t pendingIrqs_ = 0;
  bool inHardwareInterrupt_ = false;
  bool updating_ = false;
  uint64_t workSerial_ = 0;
  std::vector<EventSource> eventSources_;
  uint64_t nextEventAt_ = 0;  // the soonest of their events, or 0 to ask them again
  std::string stdout_;
  // The vectors the devices have taken while the machine powers on.
  bool poweringOn_ = false;
  std::array<bool, 256> takenAtPowerOn_{};

  std::unique_ptr<Video> video_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<Xms> xms_;
};

// The ClockTime from a tick count and a count of timer channel 0 (65536 reads as 0000h).
int32_t ClockTimeOf(uint32_t ticks, uint32_t count);

// One ClockTime unit is 256 input clocks of the timer: a BIOS tick is 256 units.
inline constexpr int64_t kInputClocksPerClockUnit = 256;

// The emulated seconds in a span of ClockTime units.
inline double ClockTimeSeconds(int64_t units) {
  return static_cast<double>(units) * kInputClocksPerClockUnit / static_cast<double>(kPitInputHz);
}

// The machine the program is running on; set by the program runner for the length of a run.
// Every operation of the program goes through it.
inline thread_local Machine* currentMachine = nullptr;
[[noreturn]] void NoCurrentMachine();
inline Machine& Current() {
  if (!currentMachine) NoCurrentMachine();
  return *currentMachine;
}

class CurrentMachineScope {
 public:
  explicit CurrentMachineScope(Machine& m);
  ~CurrentMachineScope();
  CurrentMachineScope(const CurrentMachineScope&) = delete;
  CurrentMachineScope& operator=(const CurrentMachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace fliplay::machine
