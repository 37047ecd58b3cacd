#include "pc/xms.h"

#include <string>

#include "machine/cpu.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/runtime.h"

namespace fliplay::pc {
namespace {

using machine::Regs;

// A far call to the driver: AX = 1 on success, AX = 0 with the error code in BL on failure.
void CallDriver(Regs& r) {
  Xms.XmsError = 0;
  machine::cpu::CallFar(Xms.driverEntry, r);
  if (r.ax == 0) Xms.XmsError = r.BL();
}

}  // namespace

bool XmsInit() {
  Regs r;
  r.ax = 0x4300;  // XMS installation check
  machine::cpu::Int(0x2F, r);
  if (r.AL() != 0x80) return true;
  r = {};
  r.ax = 0x4310;  // the driver's entry point
  machine::cpu::Int(0x2F, r);
  Xms.driverEntry = {r.bx, r.es};
  return false;
}

uint16_t XmsLargestFree() {
  Regs r;
  r.SetAH(0x08);
  CallDriver(r);
  return r.ax;
}

uint16_t XmsAlloc(uint16_t kb) {
  Regs r;
  r.SetAH(0x09);
  r.dx = kb;
  CallDriver(r);
  if (Xms.XmsError == 0) Xms.blockHeld = true;
  return r.dx;
}

void XmsFree(uint16_t handle) {
  Regs r;
  r.SetAH(0x0A);
  r.dx = handle;
  CallDriver(r);
  if (handle == Xms.XmsHandle) Xms.blockHeld = false;
}

void XmsMove(machine::FarPtr record) {
  Regs r;
  r.SetAH(0x0B);
  r.ds = record.segment;
  r.si = record.offset;
  CallDriver(r);
}

void XmsFailStop() {
  SetVideoMode(0x03);
  WriteLine("ERRor! XMS routine has reported error " + std::to_string(Xms.XmsError));
  if (Xms.blockHeld) XmsFree(Xms.XmsHandle);
  Halt(0);
}

}  // namespace fliplay::pc
