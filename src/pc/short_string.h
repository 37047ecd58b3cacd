#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace fliplay::pc {

// A string of fixed capacity, as the program's records and variables hold them: assigning or
// appending more than fits keeps the first `Capacity` characters.
template <std::size_t Capacity>
class ShortString {
 public:
  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: converts like a Pascal string

  void Assign(std::string_view text) {
    length_ = std::min(text.size(), Capacity);
    std::copy_n(text.begin(), length_, chars_.begin());
  }
  void Append(std::string_view text) {
    const std::size_t n = std::min(text.size(), Capacity - length_);
    std::copy_n(text.begin(), n, chars_.begin() + length_);
    length_ += n;
  }
  std::string_view View() const { return {chars_.data(), length_}; }
  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return chars_[i]; }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }

 private:
  std::array<char, Capacity> chars_{};
  std::size_t length_ = 0;
};

}  // namespace fliplay::pc
