#include "host/frontends/terminal_graphics.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "host/frontends/terminal_detect.h"

namespace fliplay::host {

// What changed since the picture last drawn: source rows, and the columns from x0 to x1 (exclusive).
struct Damage {
  std::array<bool, kPictureHeight> rows{};
  int x0 = kPictureWidth, x1 = 0, y0 = kPictureHeight, y1 = 0;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kPicturePixels, 0);  // 1 where a pixel changed
  bool Any() const { return y0 < y1; }
  bool Changed(int x, int y) const { return pixels[static_cast<std::size_t>(y * kPictureWidth + x)] != 0; }
};

namespace {

Damage FindDamage(const Picture& picture, const std::array<uint8_t, kPicturePixels>& shown,
                  const machine::Palette& shownDac, bool all) {
  Damage d;
  if (all) {
    d.rows.fill(true);
    std::fill(d.pixels.begin(), d.pixels.end(), 1);
    d.x0 = d.y0 = 0;
    d.x1 = kPictureWidth;
    d.y1 = kPictureHeight;
    return d;
  }
  // A colour whose DAC entry changed changes every pixel of it.
  std::array<uint8_t, 256> recoloured{};
  bool anyRecoloured = false;
  for (int i = 0; i < 256; ++i) {
    recoloured[static_cast<std::size_t>(i)] = picture.dac[static_cast<std::size_t>(i)] != shownDac[static_cast<std::size_t>(i)];
    anyRecoloured = anyRecoloured || recoloured[static_cast<std::size_t>(i)];
  }
  for (int y = 0; y < kPictureHeight; ++y) {
    const uint8_t* now = picture.pixels.data() + y * kPictureWidth;
    const uint8_t* was = shown.data() + y * kPictureWidth;
    uint8_t* changed = d.pixels.data() + y * kPictureWidth;
    int first = 0, last = kPictureWidth - 1;
    if (anyRecoloured) {
      // The whole row at once, without a branch a pixel (a palette change is every pixel's
      // business), then where its changes begin and end.
      for (int x = 0; x < kPictureWidth; ++x) {
        changed[x] = static_cast<uint8_t>((now[x] != was[x]) | recoloured[now[x]]);
      }
      while (first < kPictureWidth && !changed[first]) ++first;
      if (first == kPictureWidth) continue;
      while (!changed[last]) --last;
    } else {
      if (std::memcmp(now, was, kPictureWidth) == 0) continue;
      while (now[first] == was[first]) ++first;
      while (now[last] == was[last]) --last;
      for (int x = first; x <= last; ++x) changed[x] = now[x] != was[x];  // in vector registers
    }
    d.rows[static_cast<std::size_t>(y)] = true;
    d.x0 = std::min(d.x0, first);
    d.x1 = std::max(d.x1, last + 1);
    d.y0 = std::min(d.y0, y);
    d.y1 = y + 1;
  }
  return d;
}

void Remember(const Picture& picture, std::array<uint8_t, kPicturePixels>& shown, machine::Palette& shownDac) {
  std::copy(picture.pixels.begin(), picture.pixels.end(), shown.begin());
  shownDac = picture.dac;
}

void MoveTo(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// `count` sixels of `value` (0 to 63) at `at`: repeated by hand up to three, else with the repeat
// introducer, whichever is shorter. Returns the characters written, at most kMostSixelChars.
constexpr std::size_t kMostSixelChars = 12;
std::size_t PutSixels(char* at, int value, int count) {
  if (count <= 0) return 0;
  const char c = static_cast<char>('?' + value);
  if (count <= 3) {
    at[0] = at[1] = at[2] = c;
    return static_cast<std::size_t>(count);
  }
  at[0] = '!';
  char* end = std::to_chars(at + 1, at + kMostSixelChars - 1, count).ptr;
  *end++ = c;
  return static_cast<std::size_t>(end - at);
}

// The same, appended: made whole before one append, as a band makes thousands.
void AppendSixels(std::string& out, int value, int count) {
  char text[kMostSixelChars];
  out.append(text, PutSixels(text, value, count));
}

// "#" and a colour register's number, made once: a band selects hundreds of them.
struct ColourSelect {
  char text[4];
  uint8_t size;
};
const std::array<ColourSelect, 256> kColourSelects = [] {
  std::array<ColourSelect, 256> selects{};
  for (int c = 0; c < 256; ++c) {
    ColourSelect& select = selects[static_cast<std::size_t>(c)];
    select.text[0] = '#';
    select.size = static_cast<uint8_t>(std::to_chars(select.text + 1, select.text + 4, c).ptr - select.text);
  }
  return selects;
}();

std::string Deflate(const uint8_t* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  std::string out(length, '\0');
  // The fastest level: the picture repeats each source pixel, which even it finds.
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, data, static_cast<uLong>(size), 1);
  out.resize(length);
  return out;
}

void WritePng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void FlushPng(png_structp) {}

// An RGB PNG of `width` x `height` from the rows `row(y)` gives.
template <typename RowFn>
std::string EncodePng(int width, int height, RowFn row) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  std::vector<uint8_t> line(static_cast<std::size_t>(width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, WritePng, FlushPng);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    row(y, line.data());
    png_write_row(png, line.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

PixelLayout PixelLayout::Fit(int columns, int rows, int cellWidthPixels, int cellHeightPixels) {
  PixelLayout layout;
  const int areaWidth = std::max(columns, 0) * cellWidthPixels;
  const int areaHeight = std::max(rows, 0) * cellHeightPixels;
  layout.height = std::min(areaHeight, areaWidth * 3 / 4);
  layout.width = std::min(areaWidth, (layout.height * 4 + 1) / 3);
  layout.cellWidth = cellWidthPixels;
  layout.cellHeight = cellHeightPixels;
  if (layout.width < 1 || layout.height < 1) return PixelLayout{};
  const int left = (areaWidth - layout.width) / 2, top = (areaHeight - layout.height) / 2;
  layout.column = left / cellWidthPixels;
  layout.padLeft = left % cellWidthPixels;
  layout.row = top / cellHeightPixels;
  layout.padTop = top % cellHeightPixels;
  return layout;
}

PixelScale::PixelScale(const PixelLayout& layout) {
  sourceX.resize(static_cast<std::size_t>(layout.width));
  sourceY.resize(static_cast<std::size_t>(layout.height));
  for (int x = 0; x < layout.width; ++x) {
    sourceX[static_cast<std::size_t>(x)] = static_cast<uint16_t>((2 * x + 1) * kPictureWidth / (2 * layout.width));
  }
  for (int y = 0; y < layout.height; ++y) {
    sourceY[static_cast<std::size_t>(y)] = static_cast<uint16_t>((2 * y + 1) * kPictureHeight / (2 * layout.height));
  }
}

std::unique_ptr<ImageRenderer> MakeImageRenderer(TerminalGraphics graphics, bool tmuxPassthrough,
                                                 bool keepsUnsetPixels) {
  switch (graphics) {
    case TerminalGraphics::Sixel:
      return std::make_unique<SixelRenderer>(keepsUnsetPixels);
    case TerminalGraphics::Kitty:
      return std::make_unique<KittyRenderer>(tmuxPassthrough);
    case TerminalGraphics::Iterm:
      return std::make_unique<ItermRenderer>(tmuxPassthrough);
    case TerminalGraphics::Auto:
    case TerminalGraphics::Blocks:
      break;
  }
  return nullptr;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 | uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 | (two ? uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---- sixel

void SixelRenderer::Render(const Picture& picture, const PixelLayout& layout, std::string& out) {
  if (layout.width < 1) return;
  if (!valid_ || !(layout == layout_)) {
    layout_ = layout;
    scale_ = std::make_unique<PixelScale>(layout);
    groupStart_.clear();
    groupWidth_.clear();
    groupSource_.clear();
    for (int x = 0; x < layout.width; ++x) {
      const int source = scale_->sourceX[static_cast<std::size_t>(x)];
      if (groupSource_.empty() || groupSource_.back() != source) {
        groupStart_.push_back(x);
        groupWidth_.push_back(0);
        groupSource_.push_back(source);
      }
      ++groupWidth_.back();
    }
    slot_.fill(-1);
    // A colour's line over a band writes at most a run and the blanks after it a column group.
    lineChars_ = (groupSource_.size() + 1) * 2 * kMostSixelChars;
    const int imageHeight = layout.padTop + layout.height;
    bandRows_.clear();
    for (int top = 0; top < imageHeight; top += 6) {
      std::array<int, 2> rows{kPictureHeight, -1};
      for (int j = std::max(top, layout.padTop) - layout.padTop; j < std::min(top + 6, imageHeight) - layout.padTop; ++j) {
        rows[0] = std::min(rows[0], int{scale_->sourceY[static_cast<std::size_t>(j)]});
        rows[1] = std::max(rows[1], int{scale_->sourceY[static_cast<std::size_t>(j)]});
      }
      bandRows_.push_back(rows);
    }
    // The kept bands' segments: whole column groups, about as wide each.
    segmentStart_.clear();
    segmentSources_.clear();
    const std::size_t groups = groupSource_.size();
    for (std::size_t j = 0; j < kKeptSegments; ++j) {
      const std::size_t first = groups * j / kKeptSegments, last = groups * (j + 1) / kKeptSegments;
      if (first == last) continue;
      segmentStart_.push_back(segmentStart_.empty() ? 0 : layout.padLeft + groupStart_[first]);
      segmentSources_.push_back({groupSource_[first], groupSource_[last - 1]});
    }
    segmentStart_.push_back(layout.padLeft + layout.width);
    kept_.assign(bandRows_.size() * segmentSources_.size(), KeptSixels{});
  }
  bool whole = !valid_;
  std::optional<RegisterNumbers> numbers;
  if (!whole && ++sinceNumbered_ >= kNumberEvery) {
    // The first picture is often a blank screen: numbers by what the animation uses pay better.
    // A new numbering is drawn whole, so that no pixel keeps a register of the old.
    sinceNumbered_ = 0;
    numbers = NumberByUse(picture);
    whole = NumberingPays(*numbers);
  }
  if (whole) {
    for (KeptSixels& k : kept_) k.valid = false;
    if (!numbers) numbers = NumberByUse(picture);
    register_ = numbers->registers;
    numbered_ = numbers->telling;
    sinceNumbered_ = 0;
  }
  if (!whole) {
    // A segment of a band whose rows' indices changed under it is encoded anew when next drawn.
    std::array<std::array<int, 2>, kPictureHeight> changed;  // each row's first and last changed column
    for (int y = 0; y < kPictureHeight; ++y) {
      const uint8_t* now = picture.pixels.data() + y * kPictureWidth;
      const uint8_t* was = shown_.data() + y * kPictureWidth;
      auto& span = changed[static_cast<std::size_t>(y)];
      span = {kPictureWidth, -1};
      if (std::memcmp(now, was, kPictureWidth) == 0) continue;
      int first = 0, last = kPictureWidth - 1;
      while (now[first] == was[first]) ++first;
      while (now[last] == was[last]) --last;
      span = {first, last};
    }
    const std::size_t segments = segmentSources_.size();
    for (std::size_t b = 0; b < bandRows_.size(); ++b) {
      for (int y = bandRows_[b][0]; y <= bandRows_[b][1]; ++y) {
        const auto& span = changed[static_cast<std::size_t>(y)];
        if (span[1] < 0) continue;
        for (std::size_t j = 0; j < segments; ++j) {
          if (span[0] <= segmentSources_[j][1] && span[1] >= segmentSources_[j][0]) kept_[b * segments + j].valid = false;
        }
      }
    }
  }
  const Damage damage = FindDamage(picture, shown_, shownDac_, whole);
  valid_ = true;
  Remember(picture, shown_, shownDac_);
  if (!damage.Any()) return;
  const int imageWidth = layout_.padLeft + layout_.width, imageHeight = layout_.padTop + layout_.height;
  if (whole) return WholeImage(picture, out);
  if (keepsUnsetPixels_) return ChangedBands(picture, damage, out);

  // Only the cells that show a changed pixel are drawn again, each run of them in a row of
  // cells as an image of its own, every pixel of it: some terminals (mlterm) show the pixels an
  // image leaves out in the background colour, so none are left out.
  const int cw = layout_.cellWidth, ch = layout_.cellHeight, tileWidth = kTileCells * cw;
  const auto& sx = scale_->sourceX;
  const auto& sy = scale_->sourceY;
  std::vector<std::array<int, 4>> runs;  // x0, y0, x1, y1
  for (int y0 = 0; y0 < imageHeight; y0 += ch) {
    const int y1 = std::min(imageHeight, y0 + ch);
    const int py0 = std::max(y0 - layout_.padTop, 0), py1 = std::min(y1 - layout_.padTop, layout_.height);
    if (py0 >= py1) continue;
    const int sy0 = sy[static_cast<std::size_t>(py0)], sy1 = sy[static_cast<std::size_t>(py1 - 1)];
    // The source columns changed in any of the row of cells' source rows.
    std::array<uint8_t, kPictureWidth> columns{};
    bool rowChanged = false;
    for (int r = sy0; r <= sy1; ++r) {
      if (!damage.rows[static_cast<std::size_t>(r)]) continue;
      rowChanged = true;
      const uint8_t* changed = damage.pixels.data() + r * kPictureWidth;
      for (int c = 0; c < kPictureWidth; ++c) columns[static_cast<std::size_t>(c)] |= changed[c];
    }
    if (!rowChanged) continue;
    int runStart = -1;
    for (int x0 = 0;; x0 += tileWidth) {
      bool changed = false;
      const int px0 = std::max(x0 - layout_.padLeft, 0), px1 = std::min(x0 + tileWidth - layout_.padLeft, layout_.width);
      if (x0 < imageWidth && px0 < px1) {
        const int sx0 = sx[static_cast<std::size_t>(px0)], sx1 = sx[static_cast<std::size_t>(px1 - 1)];
        for (int c = sx0; c <= sx1 && !changed; ++c) changed = columns[static_cast<std::size_t>(c)] != 0;
      }
      if (changed) {
        if (runStart < 0) runStart = x0;
        continue;
      }
      if (runStart >= 0) runs.push_back({runStart, y0, std::min(x0, imageWidth), y1});
      runStart = -1;
      if (x0 >= imageWidth) break;
    }
  }
  const std::vector<std::array<int, 4>> images = MergeRuns(runs);
  // Most of the picture changed: one whole image costs less than its pieces' headers.
  int64_t area = 0;
  for (const auto& r : images) area += int64_t{r[2] - r[0]} * (r[3] - r[1]);
  if (2 * area >= int64_t{imageWidth} * imageHeight) return WholeImage(picture, out);
  for (const auto& r : images) Image(picture, r[0], r[1], r[2], r[3], out);
}

std::vector<std::array<int, 4>> SixelRenderer::MergeRuns(const std::vector<std::array<int, 4>>& runs) const {
  // Runs near each other become one image where the unchanged cells it draws between them cost
  // less than the head of another image (its place and its colour registers, a third of what a
  // frame of small changes sends). Row by row of cells, from the left, a run joins the image
  // (of this row or reaching the row above) that it costs least to join, or starts one.
  struct Box {
    int x0, y0, x1, y1;
  };
  const auto cost = [&](const Box& b) {
    return kImageHeadBytes + bytesPerPixel_ * static_cast<double>(b.x1 - b.x0) * (b.y1 - b.y0);
  };
  const auto join = [](const Box& a, const Box& b) {
    return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
  };
  std::vector<std::array<int, 4>> images;
  std::vector<Box> above, here;
  std::size_t i = 0;
  while (i < runs.size()) {
    const int row = runs[i][1];
    here.clear();
    for (; i < runs.size() && runs[i][1] == row; ++i) {
      const Box run{runs[i][0], runs[i][1], runs[i][2], runs[i][3]};
      double best = cost(run);
      std::vector<Box>* from = nullptr;
      std::size_t at = 0;
      for (std::vector<Box>* boxes : {&above, &here}) {
        for (std::size_t k = 0; k < boxes->size(); ++k) {
          const Box& b = (*boxes)[k];
          const double more = cost(join(b, run)) - cost(b);
          if (more <= best) {
            best = more;
            from = boxes;
            at = k;
          }
        }
      }
      if (!from) {
        here.push_back(run);
        continue;
      }
      const Box joined = join((*from)[at], run);
      from->erase(from->begin() + static_cast<std::ptrdiff_t>(at));
      here.push_back(joined);
    }
    // Images that did not reach this row are done.
    for (const Box& b : above) images.push_back({b.x0, b.y0, b.x1, b.y1});
    std::swap(above, here);
  }
  for (const Box& b : above) images.push_back({b.x0, b.y0, b.x1, b.y1});
  return images;
}

SixelRenderer::RegisterNumbers SixelRenderer::NumberByUse(const Picture& picture) {
  // Selects are about half of what a busy picture sends: the colours most used get the
  // registers with the fewest digits.
  RegisterNumbers numbers;
  numbers.uses.fill(0);
  for (const uint8_t c : picture.pixels) ++numbers.uses[c];
  std::array<uint8_t, 256> byUse{};
  for (int c = 0; c < 256; ++c) byUse[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c);
  std::stable_sort(byUse.begin(), byUse.end(),
                   [&](uint8_t a, uint8_t b) { return numbers.uses[a] > numbers.uses[b]; });
  for (int r = 0; r < 256; ++r) numbers.registers[byUse[static_cast<std::size_t>(r)]] = static_cast<uint8_t>(r);
  numbers.telling = numbers.uses[byUse[1]] > 0;
  return numbers;
}

bool SixelRenderer::NumberingPays(const RegisterNumbers& numbers) const {
  if (!numbered_) return numbers.telling;
  const auto digits = [](int r) { return r < 10 ? 1 : r < 100 ? 2 : 3; };
  uint64_t now = 0, then = 0;
  for (int c = 0; c < 256; ++c) {
    const uint64_t uses = numbers.uses[static_cast<std::size_t>(c)];
    now += uses * static_cast<uint64_t>(digits(numbers.registers[static_cast<std::size_t>(c)]));
    then += uses * static_cast<uint64_t>(digits(register_[static_cast<std::size_t>(c)]));
  }
  // A whole image costs more than a few frames' changes: only for a clear saving.
  return now * 100 < then * 90;
}

void SixelRenderer::ChangedBands(const Picture& picture, const Damage& damage, std::string& out) {
  // One image over the whole picture; a band of six rows that shows a changed source row has
  // its changed columns drawn again, the rest is skipped (a graphics new line for a band, blank
  // sixels for columns) and keeps what it shows.
  const int imageWidth = layout_.padLeft + layout_.width, imageHeight = layout_.padTop + layout_.height;
  body_.clear();
  std::array<bool, 256> used{};
  int skipped = 0;
  bool first = true;
  for (int band = 0; band * 6 < imageHeight; ++band) {
    changedGroups_.assign(groupSource_.size(), 0);
    std::size_t changed = 0;
    for (int j = band * 6; j < band * 6 + 6; ++j) {
      const int y = j - layout_.padTop;
      if (y < 0 || y >= layout_.height) continue;
      const int sy = scale_->sourceY[static_cast<std::size_t>(y)];
      if (!damage.rows[static_cast<std::size_t>(sy)]) continue;
      for (std::size_t g = 0; g < groupSource_.size(); ++g) {
        if (changedGroups_[g] || !damage.Changed(groupSource_[g], sy)) continue;
        changedGroups_[g] = 1;
        ++changed;
      }
    }
    if (changed == 0) {
      ++skipped;
      continue;
    }
    if (!first) ++skipped;  // the new line that ends the band before
    body_.append(static_cast<std::size_t>(skipped), '-');
    skipped = 0;
    first = false;
    // Every column changed (a palette change): the band as the whole image has it.
    if (changed == groupSource_.size()) AppendKeptBand(picture, band, used, body_);
    else EncodeBand(picture, band * 6, imageHeight, 0, imageWidth, body_, used, changedGroups_.data());
  }
  Emit(picture, 0, 0, imageWidth, imageHeight, body_, used, out);
}

void SixelRenderer::KeepSegments(const Picture& picture, int band, std::array<bool, 256>& used) {
  const std::size_t segments = segmentSources_.size();
  for (std::size_t j = 0; j < segments; ++j) {
    KeptSixels& k = kept_[static_cast<std::size_t>(band) * segments + j];
    if (!k.valid) {
      k.body.clear();
      k.used.fill(false);
      k.lastEnd = EncodeBand(picture, band * 6, layout_.padTop + layout_.height, segmentStart_[j], segmentStart_[j + 1],
                             k.body, k.used, nullptr, &k.lead);
      k.valid = true;
    }
    // Eight flags at a time: this runs for every segment of every band of every picture.
    for (std::size_t c = 0; c < 256; c += 8) {
      uint64_t mine, theirs;
      std::memcpy(&mine, used.data() + c, 8);
      std::memcpy(&theirs, k.used.data() + c, 8);
      mine |= theirs;
      std::memcpy(used.data() + c, &mine, 8);
    }
  }
}

void SixelRenderer::AppendKeptBand(const Picture& picture, int band, std::array<bool, 256>& used, std::string& out) {
  KeepSegments(picture, band, used);
  // The segments side by side: the first pass of each goes on from where the segment before
  // ended; the passes after it start from the band's left edge, as the segment's body has them.
  const std::size_t segments = segmentSources_.size();
  int at = 0;
  for (std::size_t j = 0; j < segments; ++j) {
    const KeptSixels& k = kept_[static_cast<std::size_t>(band) * segments + j];
    if (k.body.empty()) continue;
    const int start = segmentStart_[j];
    AppendSixels(out, 0, start + k.lead - at);
    out += k.body;
    at = start + k.lastEnd;
  }
}

void SixelRenderer::WholeImage(const Picture& picture, std::string& out) {
  // Every band first, for the colours the registers set; then the bands straight into `out`.
  std::array<bool, 256> used{};
  std::size_t size = 0;
  for (std::size_t band = 0; band < bandRows_.size(); ++band) KeepSegments(picture, static_cast<int>(band), used);
  for (const KeptSixels& k : kept_) size += k.body.size() + 8;
  Head(picture, 0, 0, layout_.padLeft + layout_.width, layout_.padTop + layout_.height, used, out);
  out.reserve(out.size() + size + bandRows_.size() + 2);
  const std::size_t before = out.size();
  for (std::size_t band = 0; band < bandRows_.size(); ++band) {
    if (band > 0) out += '-';  // the next band
    AppendKeptBand(picture, static_cast<int>(band), used, out);
  }
  out += "\x1b\\";
  bytesPerPixel_ = static_cast<double>(out.size() - before) /
                   (static_cast<double>(layout_.padLeft + layout_.width) * (layout_.padTop + layout_.height));
}

void SixelRenderer::Image(const Picture& picture, int x0, int y0, int x1, int y1, std::string& out) {
  // Bands of six image rows from the top of the rectangle, the last cut at its bottom: a
  // terminal that shows images in whole cells paints what an image leaves of its last cell.
  body_.clear();
  std::array<bool, 256> used{};
  for (int band = 0; y0 + band * 6 < y1; ++band) {
    if (band > 0) body_ += '-';  // the next band
    EncodeBand(picture, y0 + band * 6, y1, x0, x1, body_, used, nullptr);
  }
  Emit(picture, x0, y0, x1, y1, body_, used, out);
}

void SixelRenderer::Emit(const Picture& picture, int x0, int y0, int x1, int y1, const std::string& body,
                         const std::array<bool, 256>& used, std::string& out) const {
  out.reserve(out.size() + 64 + 256 * 17 + body.size());
  Head(picture, x0, y0, x1, y1, used, out);
  out += body;
  out += "\x1b\\";
}

void SixelRenderer::Head(const Picture& picture, int x0, int y0, int x1, int y1, const std::array<bool, 256>& used,
                         std::string& out) const {
  MoveTo(out, layout_.row + y0 / layout_.cellHeight, layout_.column + x0 / layout_.cellWidth);
  // Pixel aspect 1:1 (the raster attributes), background select 1: unset pixels stay.
  out += "\x1bP0;1;0q\"1;1;";
  AppendNumber(out, x1 - x0);
  out += ';';
  AppendNumber(out, y1 - y0);
  for (int c = 0; c < 256; ++c) {
    if (!used[static_cast<std::size_t>(c)]) continue;
    const auto& rgb = picture.dac[static_cast<std::size_t>(c)];
    out += '#';
    AppendNumber(out, register_[static_cast<std::size_t>(c)]);
    out += ";2;";
    AppendNumber(out, SixelPercent(rgb[0]));
    out += ';';
    AppendNumber(out, SixelPercent(rgb[1]));
    out += ';';
    AppendNumber(out, SixelPercent(rgb[2]));
  }
}

int SixelRenderer::EncodeBand(const Picture& picture, int top, int bottom, int x0, int x1, std::string& body,
                              std::array<bool, 256>& used, const uint8_t* groupsDrawn, int* firstBlanks) {
  // The band's distinct source rows (two or three when scaled up), each with the sixel bits of
  // the image rows it shows.
  std::array<const uint8_t*, 6> rows{};
  std::array<uint8_t, 6> rowBits{};
  int rowCount = 0;
  for (int r = 0; r < 6 && top + r < bottom; ++r) {
    const int y = top + r - layout_.padTop;
    if (y < 0 || y >= layout_.height) continue;
    const uint8_t* row = picture.pixels.data() + scale_->sourceY[static_cast<std::size_t>(y)] * kPictureWidth;
    if (rowCount == 0 || rows[static_cast<std::size_t>(rowCount - 1)] != row) rows[static_cast<std::size_t>(rowCount++)] = row;
    rowBits[static_cast<std::size_t>(rowCount - 1)] |= static_cast<uint8_t>(1 << r);
  }
  // Column group by column group: the colours of its six pixels, each with its sixel. A
  // colour's line grows by a run where its sixel or its column changes, with blank sixels
  // over the columns it is not in.
  std::array<uint8_t, 256> colours{};  // the band's colours, in the order met
  int count = 0;
  // The column groups in [x0, x1), from the first that reaches into it.
  const int from = std::max(x0 - layout_.padLeft, 0);
  std::size_t g = static_cast<std::size_t>(
      std::upper_bound(groupStart_.begin(), groupStart_.end(), from) - groupStart_.begin());
  for (g = g > 0 ? g - 1 : 0; g < groupSource_.size(); ++g) {
    const int start = layout_.padLeft + groupStart_[g];
    if (start >= x1) break;
    const int x = std::max(start, x0) - x0, width = std::min(start + groupWidth_[g], x1) - x0 - x;
    if (width <= 0 || (groupsDrawn && !groupsDrawn[g])) continue;
    std::array<uint8_t, 6> here, bits;
    int n = 0;
    const int source = groupSource_[g];
    if (rowCount == 3) {
      // Scaled up, a band shows three source rows: their colours told apart without a search.
      const uint8_t a = rows[0][source], b = rows[1][source], c = rows[2][source];
      here[0] = a;
      bits[0] = rowBits[0];
      n = 1;
      if (b == a) {
        bits[0] = static_cast<uint8_t>(bits[0] | rowBits[1]);
      } else {
        here[1] = b;
        bits[1] = rowBits[1];
        n = 2;
      }
      if (c == a) {
        bits[0] = static_cast<uint8_t>(bits[0] | rowBits[2]);
      } else if (n == 2 && c == b) {
        bits[1] = static_cast<uint8_t>(bits[1] | rowBits[2]);
      } else {
        here[static_cast<std::size_t>(n)] = c;
        bits[static_cast<std::size_t>(n++)] = rowBits[2];
      }
    } else {
      bits.fill(0);
      for (int r = 0; r < rowCount; ++r) {
        const uint8_t c = rows[static_cast<std::size_t>(r)][source];
        int k = 0;
        while (k < n && here[static_cast<std::size_t>(k)] != c) ++k;
        if (k == n) here[static_cast<std::size_t>(n++)] = c;
        bits[static_cast<std::size_t>(k)] |= rowBits[static_cast<std::size_t>(r)];
      }
    }
    for (int k = 0; k < n; ++k) {
      const uint8_t c = here[static_cast<std::size_t>(k)];
      int s = slot_[c];
      if (s < 0) {
        s = count++;
        slot_[c] = s;
        colours[static_cast<std::size_t>(s)] = c;
        Line& line = lines_[static_cast<std::size_t>(s)];
        if (line.text.size() < lineChars_) line.text.resize(lineChars_);
        line.size = 0;
        runs_[static_cast<std::size_t>(s)] = Run{};
      }
      Run& run = runs_[static_cast<std::size_t>(s)];
      Line& line = lines_[static_cast<std::size_t>(s)];
      if (run.value == bits[static_cast<std::size_t>(k)] && run.end == x) {
        run.width += width;
      } else {
        if (run.value >= 0) {
          line.size += PutSixels(line.text.data() + line.size, run.value, run.width);
          if (x - run.end >= kCutBlanks) {
            Piece& piece = pieces_[run.piece];
            piece.end = run.end;
            piece.to = line.size;
            run.piece = pieces_.size();
            pieces_.push_back(Piece{x, 0, s, line.size, 0});
          } else if (x > run.end) {
            line.size += PutSixels(line.text.data() + line.size, 0, x - run.end);
          }
        } else {
          // The blanks before it are the pass's, written when the piece is placed. Pieces are
          // begun from left to right, so they stay in the order of their starts.
          run.piece = pieces_.size();
          pieces_.push_back(Piece{x, 0, s, 0, 0});
        }
        run.value = bits[static_cast<std::size_t>(k)];
        run.width = width;
      }
      run.end = x + width;
    }
  }
  // The pieces of the colours' lines in passes over the band, each from its left edge: from
  // left to right, a piece goes on the pass that ends closest before it, or on a new one.
  for (int s = 0; s < count; ++s) {
    const Run& run = runs_[static_cast<std::size_t>(s)];
    Line& line = lines_[static_cast<std::size_t>(s)];
    line.size += PutSixels(line.text.data() + line.size, run.value, run.width);
    Piece& piece = pieces_[run.piece];
    piece.end = run.end;
    piece.to = line.size;
    const uint8_t c = colours[static_cast<std::size_t>(s)];
    slot_[c] = -1;
    used[c] = true;
  }
  passEnds_.clear();
  passFirst_.clear();
  passLast_.clear();
  nextOnPass_.resize(pieces_.size());
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    int best = -1, bestEnd = -1;
    const int start = pieces_[i].start;
    for (std::size_t p = 0; p < passEnds_.size(); ++p) {
      // Without branches: which pass it is cannot be guessed.
      const int end = passEnds_[p];
      const bool closer = end <= start && end > bestEnd;
      best = closer ? static_cast<int>(p) : best;
      bestEnd = closer ? end : bestEnd;
    }
    const int piece = static_cast<int>(i);
    if (best < 0) {
      best = static_cast<int>(passEnds_.size());
      passEnds_.push_back(0);
      passFirst_.push_back(piece);
      passLast_.push_back(piece);
    } else {
      nextOnPass_[static_cast<std::size_t>(passLast_[static_cast<std::size_t>(best)])] = piece;
      passLast_[static_cast<std::size_t>(best)] = piece;
    }
    nextOnPass_[i] = -1;
    passEnds_[static_cast<std::size_t>(best)] = pieces_[i].end;
  }
  // Within a wider image a pass returns to the image's left edge, x0 columns before the band's.
  const int edge = firstBlanks ? -x0 : 0;
  int current = -1;  // the colour selected
  for (std::size_t p = 0; p < passEnds_.size(); ++p) {
    int at = 0;
    if (p > 0) {
      body += '$';  // back to the left edge
      at = edge;
    } else if (firstBlanks) {
      // The first pass goes on from whatever comes before it, which writes its blanks and
      // leaves a colour of its own selected.
      at = pieces_[static_cast<std::size_t>(passFirst_[0])].start;
      *firstBlanks = at;
    }
    for (int i = passFirst_[p]; i >= 0; i = nextOnPass_[static_cast<std::size_t>(i)]) {
      const Piece& piece = pieces_[static_cast<std::size_t>(i)];
      if (piece.start > at) AppendSixels(body, 0, piece.start - at);
      if (piece.slot != current) {
        current = piece.slot;
        const ColourSelect& select = kColourSelects[register_[colours[static_cast<std::size_t>(current)]]];
        body.append(select.text, select.size);
      }
      body.append(lines_[static_cast<std::size_t>(piece.slot)].text.data() + piece.from, piece.to - piece.from);
      at = piece.end;
    }
  }
  pieces_.clear();
  return passEnds_.empty() ? 0 : passEnds_.back();
}

// ---- kitty

void KittyRenderer::Command(std::string_view control, std::string_view payload, std::string& out) const {
  // The data goes in chunks of at most 4096 characters, each its own command; all but the last
  // say more follows.
  constexpr std::size_t kChunk = 4096;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::string_view chunk = payload.substr(at, kChunk);
    at += chunk.size();
    const bool more = at < payload.size();
    std::string command = "\x1b_G";
    if (first) {
      command += control;
      command += ',';
    }
    command += more ? "m=1" : "m=0";
    command += ';';
    command += chunk;
    command += "\x1b\\";
    out += tmux_ ? TmuxPassthrough(command) : command;
    first = false;
  } while (at < payload.size());
}

std::string KittyRenderer::CompressedChanges(const Picture& picture, const Damage& damage, const Rect& r) const {
  std::vector<uint8_t> rgba(static_cast<std::size_t>(r.x1 - r.x0) * static_cast<std::size_t>(r.y1 - r.y0) * 4, 0);
  std::array<Rgb, 256> colours;
  for (int i = 0; i < 256; ++i) colours[static_cast<std::size_t>(i)] = DacColour(picture.dac, static_cast<uint8_t>(i));
  uint8_t* p = rgba.data();
  for (int y = r.y0; y < r.y1; ++y) {
    const int sy = scale_->sourceY[static_cast<std::size_t>(y)];
    const uint8_t* row = picture.pixels.data() + sy * kPictureWidth;
    for (int x = r.x0; x < r.x1; ++x, p += 4) {
      const int sx = scale_->sourceX[static_cast<std::size_t>(x)];
      if (!damage.Changed(sx, sy)) continue;  // transparent: the image keeps its pixel
      const Rgb& c = colours[row[sx]];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return Deflate(rgba.data(), rgba.size());
}

std::string KittyRenderer::Compressed(const Picture& picture, int x0, int y0, int x1, int y1) const {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0) * 3);
  std::array<Rgb, 256> colours;
  for (int i = 0; i < 256; ++i) colours[static_cast<std::size_t>(i)] = DacColour(picture.dac, static_cast<uint8_t>(i));
  uint8_t* p = rgb.data();
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = picture.pixels.data() + scale_->sourceY[static_cast<std::size_t>(y)] * kPictureWidth;
    for (int x = x0; x < x1; ++x) {
      const Rgb& c = colours[row[scale_->sourceX[static_cast<std::size_t>(x)]]];
      *p++ = c[0];
      *p++ = c[1];
      *p++ = c[2];
    }
  }
  return Deflate(rgb.data(), rgb.size());
}

void KittyRenderer::Render(const Picture& picture, const PixelLayout& layout, std::string& out) {
  if (layout.width < 1) return;
  const bool whole = !valid_ || !(layout == layout_);
  if (whole) {
    layout_ = layout;
    scale_ = std::make_unique<PixelScale>(layout);
  }
  const Damage damage = FindDamage(picture, shown_, shownDac_, whole);
  valid_ = true;
  Remember(picture, shown_, shownDac_);
  if (!damage.Any()) return;
  const int w = layout_.width, h = layout_.height;
  if (!whole) {
    // The changed pixels in tiles of source pixels; the changed rectangle of each run of
    // changed tiles is written into the image. When they are most of the picture, the whole
    // may cost less.
    std::string edits;
    int64_t area = 0;
    for (int s0 = 0; s0 < kPictureHeight; s0 += kStripRows) {
      const int s1 = std::min(kPictureHeight, s0 + kStripRows);
      // The changed pixels' rectangle in each tile of the strip.
      constexpr int kTiles = kPictureWidth / kTileColumns;
      std::array<Rect, kTiles> tiles;
      tiles.fill(Rect{kPictureWidth, s1, 0, s0});
      for (int y = s0; y < s1; ++y) {
        if (!damage.rows[static_cast<std::size_t>(y)]) continue;
        for (int x = damage.x0; x < damage.x1; ++x) {
          if (!damage.Changed(x, y)) continue;
          Rect& t = tiles[static_cast<std::size_t>(x / kTileColumns)];
          t = {std::min(t.x0, x), std::min(t.y0, y), std::max(t.x1, x + 1), std::max(t.y1, y + 1)};
        }
      }
      // Neighbouring changed tiles go as one rectangle.
      for (int t = 0; t < kTiles; ++t) {
        if (tiles[static_cast<std::size_t>(t)].x0 >= tiles[static_cast<std::size_t>(t)].x1) continue;
        Rect run = tiles[static_cast<std::size_t>(t)];
        while (t + 1 < kTiles && tiles[static_cast<std::size_t>(t + 1)].x0 < tiles[static_cast<std::size_t>(t + 1)].x1) {
          const Rect& next = tiles[static_cast<std::size_t>(++t)];
          run = {run.x0, std::min(run.y0, next.y0), next.x1, std::max(run.y1, next.y1)};
        }
        const Rect r = ImageRect(run.x0, run.y0, run.x1, run.y1);
        if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
        area += int64_t{r.x1 - r.x0} * (r.y1 - r.y0);
        // Only the changed pixels are opaque; blended onto the frame, the rest leave it as it is.
        Command("a=f,r=1,i=1,q=2,f=32,o=z,x=" + std::to_string(r.x0) + ",y=" + std::to_string(r.y0) +
                    ",s=" + std::to_string(r.x1 - r.x0) + ",v=" + std::to_string(r.y1 - r.y0),
                Base64(CompressedChanges(picture, damage, r)), edits);
      }
    }
    if (edits.empty()) return;
    std::string full;
    if (3 * area >= int64_t{w} * h) full = Compressed(picture, 0, 0, w, h);
    if (full.empty() || edits.size() < full.size() * 4 / 3) {  // base64 makes 4 of 3
      out += edits;
      Command("a=a,c=1,i=1,q=2", "", out);  // show the frame as edited
      return;
    }
    Transmit(Base64(full), out);
    return;
  }
  Transmit(Base64(Compressed(picture, 0, 0, w, h)), out);
}

KittyRenderer::Rect KittyRenderer::ImageRect(int sx0, int sy0, int sx1, int sy1) const {
  // The image pixels whose source pixel lies in the rectangle.
  const auto& sx = scale_->sourceX;
  const auto& sy = scale_->sourceY;
  return {static_cast<int>(std::lower_bound(sx.begin(), sx.end(), sx0) - sx.begin()),
          static_cast<int>(std::lower_bound(sy.begin(), sy.end(), sy0) - sy.begin()),
          static_cast<int>(std::lower_bound(sx.begin(), sx.end(), sx1) - sx.begin()),
          static_cast<int>(std::lower_bound(sy.begin(), sy.end(), sy1) - sy.begin())};
}

void KittyRenderer::Transmit(const std::string& payload, std::string& out) const {
  const int w = layout_.width, h = layout_.height;
  MoveTo(out, layout_.row, layout_.column);
  // Image 1, placement 1: sent again, it replaces the one shown. The cursor stays where it is.
  Command("a=T,i=1,p=1,q=2,f=24,o=z,C=1,s=" + std::to_string(w) + ",v=" + std::to_string(h) +
              ",X=" + std::to_string(layout_.padLeft) + ",Y=" + std::to_string(layout_.padTop),
          payload, out);
}

std::string KittyRenderer::Clear() const {
  const std::string command = "\x1b_Ga=d,d=A,q=2\x1b\\";  // every image, placements and data
  return tmux_ ? TmuxPassthrough(command) : command;
}

// ---- iTerm2

void ItermRenderer::Render(const Picture& picture, const PixelLayout& layout, std::string& out) {
  if (layout.width < 1) return;
  const bool whole = !valid_ || !(layout == layout_);
  layout_ = layout;
  const Damage damage = FindDamage(picture, shown_, shownDac_, whole);
  valid_ = true;
  Remember(picture, shown_, shownDac_);
  if (!damage.Any()) return;
  const PixelScale scale(layout);
  std::array<Rgb, 256> colours;
  for (int i = 0; i < 256; ++i) colours[static_cast<std::size_t>(i)] = DacColour(picture.dac, static_cast<uint8_t>(i));
  // The image starts at a cell: the picture's offset into it is black.
  const int width = layout.padLeft + layout.width, height = layout.padTop + layout.height;
  const std::string png = EncodePng(width, height, [&](int y, uint8_t* line) {
    std::memset(line, 0, static_cast<std::size_t>(width) * 3);
    const int py = y - layout.padTop;
    if (py < 0) return;
    const uint8_t* row = picture.pixels.data() + scale.sourceY[static_cast<std::size_t>(py)] * kPictureWidth;
    for (int x = 0; x < layout.width; ++x) {
      const Rgb& c = colours[row[scale.sourceX[static_cast<std::size_t>(x)]]];
      std::memcpy(line + static_cast<std::size_t>(layout.padLeft + x) * 3, c.data(), 3);
    }
  });
  if (png.empty()) return;
  MoveTo(out, layout.row, layout.column);
  const std::string image = "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) + ";width=" +
                            std::to_string(width) + "px;height=" + std::to_string(height) +
                            "px;preserveAspectRatio=0:" + Base64(png) + "\a";
  out += tmux_ ? TmuxPassthrough(image) : image;
}

}  // namespace fliplay::host
