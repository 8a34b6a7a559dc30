#include "host/machine/video_picture_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/machine/png_writer.h"

namespace pc::host {

namespace {

// BT.709: the weights of red and blue in the luma (green has the rest).
constexpr double kRedWeight = 0.2126, kBlueWeight = 0.0722;
// Limited range: luma from 16 (black) over 219 levels, chroma about 128 over 224.
constexpr int kLumaBlack = 16, kLumaLevels = 219;
constexpr int kChromaMiddle = 128, kChromaLevels = 224;
constexpr double kFullLevel = 255.0;

}  // namespace

void PicturePainter::blacken(uint8_t* const data[], const int stride[], int height) const {
  if (colours_ == PictureColours::kBgr0) {
    std::memset(data[0], 0, static_cast<size_t>(stride[0]) * height);
    return;
  }
  std::memset(data[0], kLumaBlack, static_cast<size_t>(stride[0]) * height);
  for (int plane = 1; plane < 3; ++plane)
    std::memset(data[plane], kChromaMiddle,
                static_cast<size_t>(stride[plane]) * ((height + 1) / 2));
}

void PicturePainter::paint(const VgaFrame& frame, const VgaFrame& shown, VideoPlacement placement,
                           uint8_t* const data[], const int stride[], int width, int height) {
  const int scale = std::max(1, placement.scale);
  Area a{placement.x, placement.y, scale, 0, 0};
  if (a.x < 0 || a.y < 0 || a.x >= width || a.y >= height) return;
  a.columns = std::min(frame.width, (width - a.x) / scale);
  a.rows = std::min(frame.height, (height - a.y) / scale);
  if (a.columns <= 0 || a.rows <= 0 ||
      frame.pixels.size() < static_cast<size_t>(frame.width) * frame.height)
    return;
  takePalette(frame.palette);
  findChanges(frame, shown, a.rows);
  if (colours_ == PictureColours::kBgr0) {
    paintBgr0(frame, a, data[0], stride[0]);
  } else {
    paintBytes(frame, y_, a, data[0], stride[0]);
    if (a.scale % 2 == 0) {
      // Each chroma sample lies within one pixel: the chroma is painted as the luma is, at
      // half the scale.
      const Area half{a.x / 2, a.y / 2, a.scale / 2, a.columns, a.rows};
      paintBytes(frame, u_, half, data[1], stride[1]);
      paintBytes(frame, v_, half, data[2], stride[2]);
    } else {
      paintChroma(frame, a, data, stride);
    }
  }
}

void PicturePainter::takePalette(const std::array<uint8_t, 768>& palette) {
  if (havePalette_ && palette == palette_) return;
  havePalette_ = true;
  palette_ = palette;
  for (int i = 0; i < 256; ++i) {
    const uint8_t r = dacTo8Bit(palette[3 * i]), g = dacTo8Bit(palette[3 * i + 1]),
                  b = dacTo8Bit(palette[3 * i + 2]);
    const uint8_t bytes[4] = {b, g, r, 0};
    std::memcpy(&bgr0_[i], bytes, sizeof bytes);
    const double red = r / kFullLevel, green = g / kFullLevel, blue = b / kFullLevel;
    const double luma =
        kRedWeight * red + (1 - kRedWeight - kBlueWeight) * green + kBlueWeight * blue;
    const double pb = (blue - luma) / (2 * (1 - kBlueWeight));
    const double pr = (red - luma) / (2 * (1 - kRedWeight));
    y_[i] = static_cast<uint8_t>(std::lround(kLumaBlack + kLumaLevels * luma));
    u_[i] = static_cast<uint8_t>(std::lround(kChromaMiddle + kChromaLevels * pb));
    v_[i] = static_cast<uint8_t>(std::lround(kChromaMiddle + kChromaLevels * pr));
  }
}

void PicturePainter::findChanges(const VgaFrame& frame, const VgaFrame& shown, int rows) {
  const bool comparable = shown.width == frame.width && shown.height == frame.height &&
                          shown.pixels.size() == frame.pixels.size() &&
                          shown.palette == frame.palette;
  changed_.assign(static_cast<size_t>(rows), 1);
  if (!comparable) return;
  const size_t width = static_cast<size_t>(frame.width);
  for (int row = 0; row < rows; ++row)
    changed_[row] = std::memcmp(frame.pixels.data() + row * width,
                                shown.pixels.data() + row * width, width) != 0;
}

void PicturePainter::paintBgr0(const VgaFrame& frame, const Area& a, uint8_t* plane, int stride) {
  const size_t rowBytes = static_cast<size_t>(a.columns) * a.scale * sizeof(uint32_t);
  for (int sy = 0; sy < a.rows; ++sy) {
    if (!changed_[sy]) continue;
    uint8_t* first = plane + static_cast<ptrdiff_t>(a.y + sy * a.scale) * stride +
                     a.x * static_cast<int>(sizeof(uint32_t));
    const uint8_t* source = frame.pixels.data() + static_cast<size_t>(sy) * frame.width;
    uint8_t* out = first;
    for (int sx = 0; sx < a.columns; ++sx) {
      const uint32_t pixel = bgr0_[source[sx]];
      for (int k = 0; k < a.scale; ++k, out += sizeof pixel) std::memcpy(out, &pixel, sizeof pixel);
    }
    for (int k = 1; k < a.scale; ++k) std::memcpy(first + k * stride, first, rowBytes);
  }
}

// A pixel's byte `scale` times over: for a scale up to eight, eight bytes of it written at once
// (the next pixels write over the rest), and the pixels at the row's end, whose eight bytes
// would reach past it, a byte at a time.
void PicturePainter::paintBytes(const VgaFrame& frame, const std::array<uint8_t, 256>& bytes,
                                const Area& a, uint8_t* plane, int stride) {
  constexpr uint64_t kEachByte = 0x0101010101010101ull;
  const size_t rowBytes = static_cast<size_t>(a.columns) * a.scale;
  const int eight = static_cast<int>(sizeof kEachByte);
  const int wide = a.scale <= eight ? std::max(0, a.columns - (eight + a.scale - 1) / a.scale) : 0;
  for (int sy = 0; sy < a.rows; ++sy) {
    if (!changed_[sy]) continue;
    uint8_t* first = plane + static_cast<ptrdiff_t>(a.y + sy * a.scale) * stride + a.x;
    const uint8_t* source = frame.pixels.data() + static_cast<size_t>(sy) * frame.width;
    uint8_t* out = first;
    for (int sx = 0; sx < wide; ++sx, out += a.scale) {
      const uint64_t spread = bytes[source[sx]] * kEachByte;
      std::memcpy(out, &spread, sizeof spread);
    }
    for (int sx = wide; sx < a.columns; ++sx, out += a.scale)
      std::memset(out, bytes[source[sx]], static_cast<size_t>(a.scale));
    for (int k = 1; k < a.scale; ++k) std::memcpy(first + k * stride, first, rowBytes);
  }
}

// With an odd scale, each chroma sample covers two rows and two columns of pixels that may be
// two of the source's, and the sample is their mean. A row of chroma samples over the same two
// source rows as the one above it is a copy of that one (both painted, or both left as they
// are).
void PicturePainter::paintChroma(const VgaFrame& frame, const Area& a, uint8_t* const data[],
                                 const int stride[]) {
  const int width = (a.columns * a.scale + 1) / 2, height = (a.rows * a.scale + 1) / 2;
  left_.resize(static_cast<size_t>(width));
  right_.resize(static_cast<size_t>(width));
  for (int cx = 0; cx < width; ++cx) {
    left_[cx] = static_cast<uint16_t>(std::min(2 * cx / a.scale, a.columns - 1));
    right_[cx] = static_cast<uint16_t>(std::min((2 * cx + 1) / a.scale, a.columns - 1));
  }
  int lastTop = -1, lastBottom = -1;
  for (int cy = 0; cy < height; ++cy) {
    const int top = std::min(2 * cy / a.scale, a.rows - 1);
    const int bottom = std::min((2 * cy + 1) / a.scale, a.rows - 1);
    if (!changed_[top] && !changed_[bottom]) continue;
    uint8_t* u = data[1] + static_cast<ptrdiff_t>(a.y / 2 + cy) * stride[1] + a.x / 2;
    uint8_t* v = data[2] + static_cast<ptrdiff_t>(a.y / 2 + cy) * stride[2] + a.x / 2;
    if (top == lastTop && bottom == lastBottom) {
      std::memcpy(u, u - stride[1], static_cast<size_t>(width));
      std::memcpy(v, v - stride[2], static_cast<size_t>(width));
      continue;
    }
    paintChromaRow(frame, a, top, bottom, width, u, v);
    lastTop = top;
    lastBottom = bottom;
  }
}

void PicturePainter::paintChromaRow(const VgaFrame& frame, const Area& a, int top, int bottom,
                                    int width, uint8_t* u, uint8_t* v) {
  const uint8_t* upper = frame.pixels.data() + static_cast<size_t>(top) * frame.width;
  const uint8_t* lower = frame.pixels.data() + static_cast<size_t>(bottom) * frame.width;
  sumU_.resize(static_cast<size_t>(a.columns));
  sumV_.resize(static_cast<size_t>(a.columns));
  for (int x = 0; x < a.columns; ++x) {
    sumU_[x] = static_cast<uint16_t>(u_[upper[x]] + u_[lower[x]]);
    sumV_[x] = static_cast<uint16_t>(v_[upper[x]] + v_[lower[x]]);
  }
  for (int cx = 0; cx < width; ++cx) {
    u[cx] = static_cast<uint8_t>((sumU_[left_[cx]] + sumU_[right_[cx]] + 2) / 4);
    v[cx] = static_cast<uint8_t>((sumV_[left_[cx]] + sumV_[right_[cx]] + 2) / 4);
  }
}

}  // namespace pc::host
