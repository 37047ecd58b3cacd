/*
 * Sorts a front-end's key events into host actions and keys for the emulated keyboard. Each event
 * enters through Queue, which keeps a state per Ctrl and Alt key: a fresh press is held back, then
 * either passed on by Release or swallowed when a chord from the table matches. Matched chords
 * wait as actions until TakeActions fetches them. The help text repeats the chord table by hand,
 * so the two have to change together.
 */
#include "host/keys/host_chords.h"

#include <algorithm>

namespace fliplay::host {
namespace {

constexpr uint16_t kP = 0x19;
constexpr uint16_t kF1 = 0x3B;
constexpr uint16_t kF5 = 0x3F;
constexpr uint16_t kF10 = 0x44;
constexpr uint16_t kF11 = 0x57;
constexpr uint16_t kF12 = 0x58;

bool IsShift(uint16_t makeCode) { return makeCode == 0x2A || makeCode == 0x36; }

template <typename T>
void Erase(std::vector<T>& v, const T& value) {
  // A value that is not there leaves the list as it is; Queue relies on this for Pause.
  v.erase(std::remove(v.begin(), v.end(), value), v.end());
}

}  // namespace

const std::vector<HostChord>& HostChords() {
  static const std::vector<HostChord> chords{
      {false, false, kPauseKey, HostAction::Pause}, {true, true, kP, HostAction::Pause},
      {true, false, kF5, HostAction::Shot},         {true, true, kF5, HostAction::Capture},
      {true, false, kF11, HostAction::Slower},      {true, false, kF12, HostAction::Faster},
      {true, false, kF10, HostAction::OwnRate},     {true, false, kF1, HostAction::Help},
  };
  return chords;
}

std::string HostKeysHelp() {
  return "Host keys (the program sees none of them):\n"
         "  Pause, Ctrl+Alt+P   pause / go on (the program sees no time pass)\n"
         "  Ctrl+F5             a screenshot, exactly the picture: NAME-0001.png in --shots\n"
         "  Ctrl+Alt+F5         start / stop a capture, as --record=F.mkv: NAME-0001.mkv\n"
         "  Ctrl+F11, Ctrl+F12  the clock at half / twice its rate (1/8 to 8 times)\n"
         "  Ctrl+F10            the clock at its own rate again\n"
         "  Ctrl+F1             these keys, in the window (the clock stands still meanwhile)\n"
         "  In a terminal: no terminal sends Pause (use Ctrl+Alt+P); the others as xterm sends\n"
         "  them (Ctrl+F5 is ESC [15;5~, Ctrl+Alt+P is ESC ^P). Ctrl+Alt+F5 may be taken by the\n"
         "  system to switch consoles (on X: setxkbmap -option srvrkeys:none gives it back).\n"
         "  The window also has F11 and Alt+Enter for full screen.\n";
}

HostKeyFilter::Modifier* HostKeyFilter::ModifierOf(uint16_t makeCode) {
  for (Modifier& m : modifiers_) {
    if (m.makeCode == makeCode) return &m;
  }
  return nullptr;
}

const HostChord* HostKeyFilter::ChordFor(uint16_t key) const {
  // A held Shift rules out every chord, so Ctrl+Shift+F5 goes to the program.
  if (!shiftsDown_.empty()) return nullptr;
  bool ctrl = false, alt = false;
  for (const Modifier& m : modifiers_) {
    // Told and Taken modifiers count as down too: with Ctrl kept down, F11 struck twice gives
    // Slower twice.
    if (m.held == Held::Up) continue;
    (m.ctrl ? ctrl : alt) = true;
  }
  for (const HostChord& chord : chords_) {
    // Both modifiers have to match exactly: Ctrl+Alt+F11 is no chord, although Ctrl+F11 is.
    if (chord.key == key && chord.ctrl == ctrl && chord.alt == alt) return &chord;
  }
  return nullptr;
}

void HostKeyFilter::Release() {
  for (const Event& e : heldBack_) keyboard_.Queue(e.when, e.makeCode, e.pressed);
  heldBack_.clear();
  for (Modifier& m : modifiers_) {
    if (m.held == Held::HeldBack) m.held = Held::Told;
  }
}

void HostKeyFilter::GiveBack(uint64_t when) {
  for (Modifier& m : modifiers_) {
    if (m.held != Held::Taken) continue;
    keyboard_.Queue(when, m.makeCode, true);
    m.held = Held::Told;
  }
}

void HostKeyFilter::Queue(uint64_t when, uint16_t makeCode, bool pressed) {
  if (Modifier* m = ModifierOf(makeCode)) {
    switch (m->held) {
      case Held::Up:
        if (!pressed) break;  // a release of a key pressed before the run: the program's
        m->held = Held::HeldBack;
        heldBack_.push_back({when, makeCode, true});
        return;
      case Held::HeldBack:
        heldBack_.push_back({when, makeCode, pressed});  // a repeat, or the release
        if (!pressed) {
          // Release marks this key Told, so Up has to be set after it. Ctrl tapped alone thus
          // arrives as a press and a release.
          Release();
          m->held = Held::Up;
        }
        return;
      case Held::Told:
        if (!pressed) m->held = Held::Up;
        break;
      case Held::Taken:
        if (!pressed) m->held = Held::Up;
        // The program was not told of the press, so repeats and the release are swallowed too.
        return;
    }
    keyboard_.Queue(when, makeCode, pressed);
    return;
  }
  // Pause and Break are one key: released with Ctrl held, the host's Pause comes up as Break.
  if (makeCode == 0xE046 && !pressed) Erase(keysTaken_, kPauseKey);
  if (std::find(keysTaken_.begin(), keysTaken_.end(), makeCode) != keysTaken_.end()) {
    // A host key's repeats and release are the host's too.
    if (!pressed) Erase(keysTaken_, makeCode);
    return;
  }
  if (pressed && !IsShift(makeCode)) {
    if (const HostChord* chord = ChordFor(makeCode)) {
      // Only presses and repeats of modifiers can be waiting here, since the release of a
      // held-back one empties the list.
      heldBack_.clear();
      for (Modifier& m : modifiers_) {
        if (m.held == Held::HeldBack) m.held = Held::Taken;
      }
      keysTaken_.push_back(makeCode);
      actions_.push_back(chord->action);
      return;
    }
  }
  if (IsShift(makeCode)) {
    if (pressed && std::find(shiftsDown_.begin(), shiftsDown_.end(), makeCode) == shiftsDown_.end()) {
      shiftsDown_.push_back(makeCode);
    } else if (!pressed) {
      Erase(shiftsDown_, makeCode);
    }
  }
  // Held-back modifiers go first, to keep the order struck: Ctrl then C arrives as Ctrl down, C
  // down.
  Release();
  // After Ctrl+F5 with Ctrl still down, pressing C sends Ctrl down at C's time, then C; a key's
  // release does not bring Ctrl back.
  if (pressed) GiveBack(when);
  keyboard_.Queue(when, makeCode, pressed);
  keyPassed_ = keyPassed_ || pressed;
}

std::vector<HostAction> HostKeyFilter::TakeActions() {
  std::vector<HostAction> taken;
  taken.swap(actions_);
  return taken;
}

}  // namespace fliplay::host
