#pragma once

#include <type_traits>

// The program's image: its module-level variables as the executable file holds them. Loading
// the program resets the whole image, so each run starts from the values the variables were
// declared with, whatever the run before left in them. A module's state joins the image by
// being declared as an ImageVariable; no list of the variables is kept by hand.
namespace fliplay::pc {

namespace image {
using ResetFn = void (*)(void* variable);
void Register(void* variable, ResetFn reset);
void Unregister(void* variable);
}  // namespace image

// A module-level variable of the program: a state record whose fields read as the program's
// variables (`Player.FrameCount`). Its loaded value is the record's own initial value, T{}:
// zero, or what a field's initialiser states.
template <class T>
class ImageVariable : public T {
  static_assert(std::is_class_v<T> && std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>,
                "a module's variables go into its state record");

 public:
  ImageVariable() : T{} { image::Register(this, &ResetVariable); }
  ~ImageVariable() { image::Unregister(this); }
  ImageVariable(const ImageVariable&) = delete;
  ImageVariable& operator=(const ImageVariable&) = delete;

 private:
  static void ResetVariable(void* variable) { static_cast<T&>(*static_cast<ImageVariable*>(variable)) = T{}; }
};

// Sets every variable of the image back to its loaded value: what loading the program does.
void ResetImage();

}  // namespace fliplay::pc
