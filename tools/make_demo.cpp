// Writes the bundled demo animation.
#include <cstdio>
#include <fstream>

#include "demo_scene.h"

// Builds the whole animation in memory before opening the output, which empties an existing file.
// Exits with 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo OUT.FLI\n");
    return 2;
  }
  const auto bytes = fliplay::tools::MakeDemoAnimation();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_demo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
