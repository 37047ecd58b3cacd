#pragma once

namespace fliplay::machine {

// Upper case as DOS and the program's run-time library know it: a to z are A to Z, every other
// byte (those above 7Fh too) is only itself. DOS compares names by it; the program's UpperCase
// is it, character by character.
constexpr char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace fliplay::machine
