#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "host/frontends/window.h"
#include "host/keys/host_keys.h"
#include "host/keys/key_script.h"
#include "host/options.h"
#include "host/signals.h"

namespace fliplay::host {
namespace {

// SDL and the window system's libraries it pulls in are loaded only when a window is asked for:
// linked in, their start-up relocations and resident pages would weigh on every headless and
// terminal run (a few megabytes and about ten milliseconds).
#define FLIPLAY_SDL_FUNCTIONS(X) \
  X(SDL_CreateRenderer) \
  X(SDL_CreateTexture) \
  X(SDL_CreateWindow) \
  X(SDL_DestroyRenderer) \
  X(SDL_DestroyTexture) \
  X(SDL_DestroyWindow) \
  X(SDL_GetCurrentVideoDriver) \
  X(SDL_GetError) \
  X(SDL_GetHint) \
  X(SDL_GetRendererInfo) \
  X(SDL_GL_GetProcAddress) \
  X(SDL_GetRendererOutputSize) \
  X(SDL_GetWindowFlags) \
  X(SDL_InitSubSystem) \
  X(SDL_PollEvent) \
  X(SDL_QuitSubSystem) \
  X(SDL_RenderClear) \
  X(SDL_RenderCopy) \
  X(SDL_RenderPresent) \
  X(SDL_SetHint) \
  X(SDL_SetRenderDrawColor) \
  X(SDL_SetRenderTarget) \
  X(SDL_SetTextureScaleMode) \
  X(SDL_SetWindowFullscreen) \
  X(SDL_SetWindowMinimumSize) \
  X(SDL_SetWindowTitle) \
  X(SDL_ShowSimpleMessageBox) \
  X(SDL_WaitEventTimeout) \
  X(SDL_UpdateTexture)

// SDL2's library name on Linux (its soname).
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

struct SdlFunctions {
#define FLIPLAY_SDL_POINTER(name) decltype(&::name) name = nullptr;
  FLIPLAY_SDL_FUNCTIONS(FLIPLAY_SDL_POINTER)
#undef FLIPLAY_SDL_POINTER
};
SdlFunctions sdl;

// Loads the library and every function; false (and why in `error`) when any is missing. The
// library stays loaded to the process's end.
bool LoadSdl(std::string& error) {
  if (sdl.SDL_InitSubSystem) return true;
  void* library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    error = std::string("SDL2 cannot be loaded: ") + (why ? why : kSdlLibrary);
    return false;
  }
  SdlFunctions loaded;
  bool complete = true;
#define FLIPLAY_SDL_LOAD(name)                                                  \
  loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  complete = complete && loaded.name != nullptr;
  FLIPLAY_SDL_FUNCTIONS(FLIPLAY_SDL_LOAD)
#undef FLIPLAY_SDL_LOAD
  if (!complete) {
    error = std::string(kSdlLibrary) + " lacks a function fliplay uses";
    return false;
  }
  sdl = loaded;
  return true;
}

constexpr uint16_t kEsc = 0x01;

constexpr const char* kDisplayGone =
    "fliplay: the window's display has gone away (its server ended or the connection broke)\n";

// Nothing of the window system can be used once its connection is lost: end here, with the
// trace's exit event and the terminal given back.
[[noreturn]] void DisplayGone() { EndAtOnce(kExitHostFailure, kDisplayGone); }

// Xlib's handler of a broken connection; Xlib ends the process itself (status 1) if it returns.
int OnXlibConnectionLost(void* /*display*/) { DisplayGone(); }

// SDL's x11 driver has loaded libX11 by the time the video subsystem is up; under Wayland it is
// not loaded and SDL reports a lost display as SDL_QUIT (see Poll).
void CatchXlibConnectionLoss() {
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return;
  using IoErrorHandler = int (*)(void* display);
  using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler handler);
  if (auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"))) set(OnXlibConnectionLost);
  dlclose(x11);  // only the reference this lookup took; SDL keeps the library loaded
}

// Whether this renderer's OpenGL is a software rasteriser, by the names Mesa gives them.
bool RasterisesInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (sdl.SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  const std::string_view name = info.name;
  if (!name.starts_with("opengl")) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;  // GL_RENDERER
  auto getString = reinterpret_cast<GetString>(sdl.SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  const unsigned char* text = getString(kGlRenderer);
  if (!text) return false;
  const std::string_view gl = reinterpret_cast<const char*>(text);
  return gl.find("llvmpipe") != std::string_view::npos || gl.find("softpipe") != std::string_view::npos ||
         gl.find("Software Rasterizer") != std::string_view::npos || gl.find("SWR") != std::string_view::npos;
}

// The window's title is UTF-8. Xlib converts it through the character set of the C library's
// locale, which is ASCII until a program chooses another, and leaves out a title it cannot
// convert; so the window is made (and remade, as SDL does for an OpenGL renderer) under a UTF-8
// locale, and the locale is put back after.
class Utf8Locale {
 public:
  Utf8Locale() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    saved_ = current ? current : "C";
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  ~Utf8Locale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  std::string saved_;
};

class SdlWindow final : public FrontEnd {
 public:
  explicit SdlWindow(std::string title) : title_(std::move(title)) {}
  ~SdlWindow() override { Restore(); }

  // The window closes when the program ends.
  void Restore() override {
    if (restored_) return;
    restored_ = true;
    Close();
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void ConsoleText(std::string_view text) override { ConsoleToStandardError(text); }
  void SetTitle(const std::string& title) override {
    title_ = title;
    if (!window_) return;
    const Utf8Locale utf8;
    sdl.SDL_SetWindowTitle(window_, (title_ + state_).c_str());
  }
  bool QuitAsked() const override { return closed_; }

  void ModeSet(uint8_t mode) override {
    if (mode == 0x13 && !window_ && !restored_) Open();
    if (!window_) return;
    // A mode set clears the screen; the picture stays black until the first whole frame.
    rgb_.fill(0);
    Upload();
    Draw();
  }

  void Present(const Picture& picture) override {
    if (!window_) return;
    std::array<uint32_t, 256> colours;
    for (int i = 0; i < 256; ++i) {
      const Rgb c = DacColour(picture.dac, static_cast<uint8_t>(i));
      colours[static_cast<std::size_t>(i)] = 0xFF000000u | (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    }
    for (int i = 0; i < kPicturePixels; ++i) {
      rgb_[static_cast<std::size_t>(i)] = colours[picture.pixels[static_cast<std::size_t>(i)]];
    }
    Upload();
    Draw();
  }

  void Poll(KeySink& keys, uint64_t now) override {
    if (restored_) return;
    SDL_Event e;
    while (sdl.SDL_PollEvent(&e)) Handle(e, keys, now);
  }

  bool TakesHostKeys() const override { return true; }

  void WaitForInput(KeySink& keys, uint64_t now, int timeoutMs) override {
    if (restored_) return;
    // SDL sleeps on the display's connection until an event comes.
    SDL_Event e;
    if (sdl.SDL_WaitEventTimeout(&e, timeoutMs)) Handle(e, keys, now);
    Poll(keys, now);
  }

  // The title ends with the host's state, "— paused" or "— ×2".
  // A message box over the window, until the user closes it.
  void ShowHelp(std::string_view text) override {
    if (!window_) return;
    const Utf8Locale utf8;
    const std::string message = std::string(text) + "\nAny other key goes to the program; closing the window ends it.";
    sdl.SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "fliplay keys", message.c_str(), window_);
  }

  void ShowHostState(std::string_view state) override {
    if (state == state_) return;
    state_ = state;
    if (!window_) return;
    const Utf8Locale utf8;
    sdl.SDL_SetWindowTitle(window_, (title_ + state_).c_str());
  }

 private:
  void Handle(const SDL_Event& e, KeySink& keys, uint64_t& now) {
    switch (e.type) {
      case SDL_QUIT:
        // SDL quits by itself, with no window closed (SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE is
        // off), only when the display has gone: Wayland's connection lost.
        DisplayGone();
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          // Closing the window is a key press, the same as the user striking Esc.
          closed_ = true;
          keys.Queue(now, kEsc, true);
          keys.Queue(now + kReleaseGapInputClocks, kEsc, false);
          now += kReleaseGapInputClocks;
        }
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED) Draw();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Scancode sc = e.key.keysym.scancode;
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        const bool ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
        // The window's own keys: F11 and Alt+Enter toggle full screen and do not reach the PC
        // (Ctrl+F11 is one of the host's keys, which the host takes from the key sink). A
        // release is theirs when the press was, whatever the modifiers are by then.
        const bool enter = sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER;
        if (down ? (sc == SDL_SCANCODE_F11 && !ctrl) || (alt && enter) : windowKeysDown_.erase(sc) > 0) {
          if (down) windowKeysDown_.insert(sc);
          if (down && !e.key.repeat) ToggleFullScreen();
          break;
        }
        const uint16_t code = MakeCodeForUsbUsage(sc, ctrl);
        // A held key repeats its make code, as the PC keyboard's typematic does.
        if (code) keys.Queue(now, code, down);
        break;
      }
      default:
        break;
    }
  }

  void Open() {
    const Utf8Locale utf8;
    sdl.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const std::string title = title_ + state_;
    window_ = sdl.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 720,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) return;
    sdl.SDL_SetWindowMinimumSize(window_, 320, 240);
    renderer_ = sdl.SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ && RasterisesInSoftware(renderer_) && !sdl.SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
      // OpenGL without a graphics card (Mesa's llvmpipe, a virtual machine, Xvfb) costs a
      // third of a core at 14 frames a second; SDL's own renderer, putting its pixels straight
      // into the window, costs a tenth of that.
      sdl.SDL_DestroyRenderer(renderer_);
      sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_ = sdl.SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    SDL_RendererInfo info{};
    // Without a graphics card the smooth second pass costs more than it is worth: nearest only.
    smoothPass_ =
        renderer_ && sdl.SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) == 0;
    if (!renderer_) renderer_ = sdl.SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return Close();
    picture_ = sdl.SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kPictureWidth,
                                 kPictureHeight);
    if (!picture_) return Close();
    sdl.SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
  }

  void Close() {
    if (scaled_) sdl.SDL_DestroyTexture(scaled_);
    if (picture_) sdl.SDL_DestroyTexture(picture_);
    if (renderer_) sdl.SDL_DestroyRenderer(renderer_);
    if (window_) sdl.SDL_DestroyWindow(window_);
    scaled_ = picture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
  }

  void Upload() {
    if (picture_) sdl.SDL_UpdateTexture(picture_, nullptr, rgb_.data(), kPictureWidth * 4);
  }

  // The picture at 4:3, as large as the window allows. It is first blown up by whole pixels
  // (nearest), then the rest of the way smoothly, so pixels stay sharp and equal in size.
  void Draw() {
    if (!renderer_) return;
    int w = 0, h = 0;
    sdl.SDL_GetRendererOutputSize(renderer_, &w, &h);
    SDL_Rect target{0, 0, w, w * 3 / 4};
    if (target.h > h) target = {0, 0, h * 4 / 3, h};
    target.x = (w - target.w) / 2;
    target.y = (h - target.h) / 2;
    const int factor = std::max(1, std::min(target.w / kPictureWidth, target.h / kPictureHeight));
    sdl.SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl.SDL_RenderClear(renderer_);
    if (smoothPass_ && (factor != scaledFactor_ || !scaled_)) {
      if (scaled_) sdl.SDL_DestroyTexture(scaled_);
      scaled_ = sdl.SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  kPictureWidth * factor, kPictureHeight * factor);
      if (scaled_) sdl.SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
      scaledFactor_ = factor;
    }
    if (scaled_ && sdl.SDL_SetRenderTarget(renderer_, scaled_) == 0) {
      sdl.SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
      sdl.SDL_SetRenderTarget(renderer_, nullptr);
      sdl.SDL_RenderCopy(renderer_, scaled_, nullptr, &target);
    } else {
      sdl.SDL_RenderCopy(renderer_, picture_, nullptr, &target);
    }
    sdl.SDL_RenderPresent(renderer_);
  }

  void ToggleFullScreen() {
    const bool full = (sdl.SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    sdl.SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    Draw();
  }

  std::string title_;
  std::string state_;
  std::set<SDL_Scancode> windowKeysDown_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;
  SDL_Texture* scaled_ = nullptr;
  int scaledFactor_ = 0;
  bool smoothPass_ = true;
  bool restored_ = false;
  bool closed_ = false;  // the user closed the window
  std::array<uint32_t, kPicturePixels> rgb_{};
};

}  // namespace

bool WindowSupportBuilt() { return true; }

std::unique_ptr<FrontEnd> ConnectWindowSystem(const std::string& title, std::string& error) {
  if (!LoadSdl(error)) return nullptr;
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the host handles the stop signals itself
  sdl.SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");  // a closed window is a key, not a quit
  const std::string noAnswer = "no display server answers at " + NamedDisplayServers();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (!asked || !*asked) {
    // Only the drivers of the display servers named: with the server gone, the others would
    // each be tried in turn, and Wayland's library writes its complaint on standard error.
    const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    const bool wayland = std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
    sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
  }
  if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = noAnswer;
    return nullptr;
  }
  // The user's SDL_VIDEODRIVER may name a driver that draws into memory (dummy, offscreen),
  // where nobody sees the picture, or onto the console's framebuffer, which nobody is looking
  // at while a display server is named. Only the display servers' own drivers are kept.
  const char* driver = sdl.SDL_GetCurrentVideoDriver();
  const std::string_view name = driver ? driver : "";
  if (name != "x11" && name != "wayland") {
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!asked || !*asked) {
      error = noAnswer;
    } else {
      error = "SDL's video driver '" + std::string(name) + "' (SDL_VIDEODRIVER=" + asked + ") " +
              (name == "dummy" || name == "offscreen" ? "shows nobody a picture" : "is no display server's");
    }
    return nullptr;
  }
  CatchXlibConnectionLoss();
  return std::make_unique<SdlWindow>(title);
}

}  // namespace fliplay::host
