#include "pc/program_image.h"

#include <vector>

namespace fliplay::pc {
namespace {

struct Entry {
  void* variable;
  image::ResetFn reset;
};

// Built on the first registration, so it exists before any variable registers, whatever the
// order in which the translation units initialise their statics, and outlives them all.
std::vector<Entry>& Variables() {
  static std::vector<Entry> variables;
  return variables;
}

}  // namespace

namespace image {

void Register(void* variable, ResetFn reset) { Variables().push_back({variable, reset}); }

void Unregister(void* variable) {
  std::erase_if(Variables(), [variable](const Entry& e) { return e.variable == variable; });
}

}  // namespace image

void ResetImage() {
  for (const Entry& e : Variables()) e.reset(e.variable);
}

}  // namespace fliplay::pc
