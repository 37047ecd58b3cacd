#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "host/picture.h"

namespace fliplay::host {

// Where the picture stands on a terminal that shows pixels: the largest 4:3 size that fits its
// text area (each of the 320 x 200 pixels 1.2 times as tall as wide), centred. An image starts at
// a cell, so the picture starts `padLeft` and `padTop` pixels into the image.
struct PixelLayout {
  int column = 0, row = 0;       // the cell the image starts in, from 0
  int padLeft = 0, padTop = 0;   // pixels of the image before the picture
  int width = 0, height = 0;     // the picture, in pixels
  int cellWidth = 8, cellHeight = 16;  // a cell, in pixels
  static PixelLayout Fit(int columns, int rows, int cellWidthPixels, int cellHeightPixels);
  bool operator==(const PixelLayout&) const = default;
};

// The mode 13h picture scaled by the nearest pixel: for each pixel of the layout, the source
// column and row under its centre.
struct PixelScale {
  std::vector<uint16_t> sourceX, sourceY;
  explicit PixelScale(const PixelLayout& layout);
};

// A 6-bit DAC component as a sixel colour register's percentage, the nearest that can carry it.
constexpr int SixelPercent(uint8_t v) { return ((v & 0x3F) * 200 + 63) / 126; }

// What changed in a picture since the one drawn before (terminal_graphics.cpp).
struct Damage;

// Draws mode 13h pictures as terminal images, sending only what differs from what it drew last.
class ImageRenderer {
 public:
  virtual ~ImageRenderer() = default;
  // Forget what is on the terminal: the next Render draws the whole picture.
  virtual void Invalidate() = 0;
  // Appends to `out` what brings the terminal to this picture at this layout. The screen around
  // the picture is black already.
  virtual void Render(const Picture& picture, const PixelLayout& layout, std::string& out) = 0;
  // What removes the images from the terminal (before the picture screen is left).
  virtual std::string Clear() const { return {}; }
};

// The renderer of one protocol (not Blocks or Auto); `tmuxPassthrough` wraps each image for
// tmux's passthrough.
std::unique_ptr<ImageRenderer> MakeImageRenderer(TerminalGraphics graphics, bool tmuxPassthrough,
                                                 bool keepsUnsetPixels = false);

// Sixel images: 256 colour registers set to the DAC's colours in percent, bands of six pixel
// rows, and after the first image only the runs of cells that show a changed pixel or colour.
class SixelRenderer final : public ImageRenderer {
 public:
  // `keepsUnsetPixels`: the terminal leaves the pixels an image does not set as they were
  // (xterm does, with background select 1); the changes then go as one image with holes.
  // Otherwise each run of changed cells is an image of its own, all of its pixels set.
  explicit SixelRenderer(bool keepsUnsetPixels = false) : keepsUnsetPixels_(keepsUnsetPixels) {}
  void Invalidate() override { valid_ = false; }
  void Render(const Picture& picture, const PixelLayout& layout, std::string& out) override;

 private:
  // Each colour index's register, the most used in a picture the lowest numbers; `telling`
  // when the picture has more than one colour to tell apart.
  struct RegisterNumbers {
    std::array<uint8_t, 256> registers;
    std::array<uint32_t, 256> uses;
    bool telling;
  };
  static RegisterNumbers NumberByUse(const Picture& picture);
  // Whether numbering the registers so saves enough to draw the picture whole.
  bool NumberingPays(const RegisterNumbers& numbers) const;
  // Pictures between two looks at the numbering.
  static constexpr int kNumberEvery = 8;
  // One image of the image pixels [x0, x1) x [y0, y1) at the cell of (x0, y0); both are on
  // cell edges.
  void Image(const Picture& picture, int x0, int y0, int x1, int y1, std::string& out);
  // The images that draw `runs` (x0, y0, x1, y1; runs of changed cells, row by row of cells
  // from the left): neighbours joined where that costs fewer bytes than their own images.
  std::vector<std::array<int, 4>> MergeRuns(const std::vector<std::array<int, 4>>& runs) const;
  // An image's place, raster attributes and some ten colour registers, in bytes.
  static constexpr double kImageHeadBytes = 160;
  // One image over the picture of only what changed, the rest left unset.
  void ChangedBands(const Picture& picture, const Damage& damage, std::string& out);
  // The whole image, its bands taken from those kept where their rows are as they were.
  void WholeImage(const Picture& picture, std::string& out);
  // The band from image row `band` * 6 of the whole image, its segments encoded anew where
  // their pixels changed, appended to `out`; marks its colours.
  void AppendKeptBand(const Picture& picture, int band, std::array<bool, 256>& used, std::string& out);
  // Encodes the band's segments whose pixels changed; marks its colours.
  void KeepSegments(const Picture& picture, int band, std::array<bool, 256>& used);
  // The image's escape sequence: its place, size, colour registers and `body`.
  void Emit(const Picture& picture, int x0, int y0, int x1, int y1, const std::string& body,
            const std::array<bool, 256>& used, std::string& out) const;
  // Its place, size and colour registers, the sixels to follow.
  void Head(const Picture& picture, int x0, int y0, int x1, int y1, const std::array<bool, 256>& used,
            std::string& out) const;
  // The band of six image rows from `top` (those above `bottom`), columns [x0, x1), into
  // `body`; marks its colours. With `groupsDrawn`, only the column groups it marks. With
  // `firstBlanks`, the band is a segment of a wider image that starts at column 0: its passes
  // after the first skip from there to their pieces, and the first pass is written without the
  // blanks before its first piece, which go to `firstBlanks`. Returns where the last pass ends,
  // from x0.
  int EncodeBand(const Picture& picture, int top, int bottom, int x0, int x1, std::string& body,
                 std::array<bool, 256>& used, const uint8_t* groupsDrawn, int* firstBlanks = nullptr);
  // The cells of a run that is drawn again, at the least.
  static constexpr int kTileCells = 1;
  // The blanks at which a colour's line is cut: fewer cost less than a colour select.
  static constexpr int kCutBlanks = 4;

  bool keepsUnsetPixels_;
  bool valid_ = false;
  PixelLayout layout_;
  std::unique_ptr<PixelScale> scale_;
  // Runs of image columns that show one source column: where each starts, how wide, which.
  std::vector<int> groupStart_, groupWidth_, groupSource_;
  std::array<uint8_t, kPicturePixels> shown_{};
  machine::Palette shownDac_{};
  // The band being encoded: each colour's slot, its line of sixels so far and its last run.
  struct Run {
    int value = -1;  // the sixel repeated, -1 before the first
    int width = 0;
    int end = 0;  // the image column after the line's end
    std::size_t piece = 0;  // the line's last piece
  };
  // A colour's line is cut at its wider gaps into pieces, which share passes over the band:
  // image columns [start, end), the colour's slot, and the piece's part of the slot's line.
  struct Piece {
    int start, end, slot;
    std::size_t from, to;
  };
  std::vector<Piece> pieces_;
  // The passes: where each ends so far, its first and last piece; each piece's next on its pass.
  std::vector<int> passEnds_, passFirst_, passLast_, nextOnPass_;
  std::array<int, 256> slot_{};
  // Each colour index's register.
  std::array<uint8_t, 256> register_{};
  int sinceNumbered_ = 0;
  // What a pixel of the picture costs in sixels, as the last whole image sent.
  double bytesPerPixel_ = 0.5;
  bool numbered_ = false;  // by a picture of more than one colour
  // Each slot's line of sixels, written in place: `text` is made as long as a line can be.
  struct Line {
    std::string text;
    std::size_t size = 0;
  };
  std::array<Line, 256> lines_;
  std::size_t lineChars_ = 0;
  std::array<Run, 256> runs_{};
  std::vector<uint8_t> changedGroups_;
  // The whole image's bands as last encoded, with their colours: the sixels of a band depend
  // only on its rows' colour indices, so a band whose rows are as they were (a palette change
  // alone) is sent again as it is, only the colour registers set anew. Each is kept in segments
  // of columns, so that a change in a part of it (a sprite over a background whose colours
  // cycle) encodes only that part again.
  struct KeptSixels {
    bool valid = false;
    std::string body;
    std::array<bool, 256> used{};
    int lead = 0;     // the blanks before the first pass's first piece, from the segment's start
    int lastEnd = 0;  // the column the last pass ends at, from the segment's
  };
  static constexpr std::size_t kKeptSegments = 4;
  std::vector<KeptSixels> kept_;  // band by band, segment by segment
  // The segments' first image columns (and the image's end after them), and their source columns.
  std::vector<int> segmentStart_;
  std::vector<std::array<int, 2>> segmentSources_;
  // Each band's source rows, the first and the last.
  std::vector<std::array<int, 2>> bandRows_;
  std::string body_;
};

// The kitty graphics protocol: the picture as one image (24-bit RGB, zlib-compressed), then
// only the changed rectangle written into it, or the whole image again when that is smaller.
class KittyRenderer final : public ImageRenderer {
 public:
  explicit KittyRenderer(bool tmuxPassthrough) : tmux_(tmuxPassthrough) {}
  void Invalidate() override { valid_ = false; }
  void Render(const Picture& picture, const PixelLayout& layout, std::string& out) override;
  std::string Clear() const override;

 private:
  struct Rect {
    int x0, y0, x1, y1;
  };
  // The tiles of source pixels in which changes are looked for.
  static constexpr int kStripRows = 8, kTileColumns = 16;
  // The compressed RGB of the layout's pixels in [x0, x1) x [y0, y1).
  std::string Compressed(const Picture& picture, int x0, int y0, int x1, int y1) const;
  // The RGBA of the image's pixels in `r`: those whose source pixel changed opaque, the rest
  // transparent, compressed.
  std::string CompressedChanges(const Picture& picture, const Damage& damage, const Rect& r) const;
  // The image's pixels that show the source rectangle [sx0, sx1) x [sy0, sy1).
  Rect ImageRect(int sx0, int sy0, int sx1, int sy1) const;
  // Sends the whole image (`payload`: its compressed RGB in base64), in place of the one shown.
  void Transmit(const std::string& payload, std::string& out) const;
  void Command(std::string_view control, std::string_view payload, std::string& out) const;

  bool tmux_;
  bool valid_ = false;
  PixelLayout layout_;
  std::unique_ptr<PixelScale> scale_;
  std::array<uint8_t, kPicturePixels> shown_{};
  machine::Palette shownDac_{};
};

// iTerm2's inline images: each picture as a PNG of the layout's size, in its own colours.
class ItermRenderer final : public ImageRenderer {
 public:
  explicit ItermRenderer(bool tmuxPassthrough) : tmux_(tmuxPassthrough) {}
  void Invalidate() override { valid_ = false; }
  void Render(const Picture& picture, const PixelLayout& layout, std::string& out) override;

 private:
  bool tmux_;
  bool valid_ = false;
  PixelLayout layout_;
  std::array<uint8_t, kPicturePixels> shown_{};
  machine::Palette shownDac_{};
};

// Standard base64, as both image protocols carry their data.
std::string Base64(std::string_view bytes);

}  // namespace fliplay::host
