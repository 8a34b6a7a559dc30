#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "host/machine/video_writer.h"
#include "platform/vga.h"

namespace pc::host {

// The colours a video's pictures are encoded in.
enum class PictureColours {
  kBgr0,         // a 32-bit word a pixel: blue, green, red, a byte left alone; exact
  kYuv420Bt709,  // three planes, chroma at half the size both ways, BT.709, limited range
};

// Paints the VGA's pictures (the palette's indices) into an encoder's picture: each pixel a
// square of `placement.scale` pixels, at the placement, in the picture's colours. The palette is
// turned into the picture's colours once for each palette; the rows of a frame that are the
// same in the frame the picture shows already are left as they are, and rows that come out the
// same are painted once and copied. In YUV 4:2:0, a chroma sample is the mean of the four pixels
// it covers (all of one colour when the scale is even).
class PicturePainter {
 public:
  explicit PicturePainter(PictureColours colours) : colours_(colours) {}

  // Black all over a picture `height` rows high, its planes at `data`, `stride` bytes a row.
  void blacken(uint8_t* const data[], const int stride[], int height) const;
  // Paints `frame` at `placement` over `shown`, the frame the picture shows (painted by this
  // painter at the same placement; an empty frame when the picture shows none); what would lie
  // outside the `width` x `height` is left out.
  void paint(const VgaFrame& frame, const VgaFrame& shown, VideoPlacement placement,
             uint8_t* const data[], const int stride[], int width, int height);

 private:
  // The part of the picture painted: its first pixel, and the source's pixels that fit.
  struct Area {
    int x, y, scale;
    int columns, rows;  // of the source
  };
  void takePalette(const std::array<uint8_t, 768>& palette);
  void findChanges(const VgaFrame& frame, const VgaFrame& shown, int rows);
  void paintBgr0(const VgaFrame& frame, const Area& a, uint8_t* plane, int stride);
  // One plane of bytes, each pixel's from `bytes`, at the area's scale.
  void paintBytes(const VgaFrame& frame, const std::array<uint8_t, 256>& bytes, const Area& a,
                  uint8_t* plane, int stride);
  void paintChroma(const VgaFrame& frame, const Area& a, uint8_t* const data[], const int stride[]);
  void paintChromaRow(const VgaFrame& frame, const Area& a, int top, int bottom, int width,
                      uint8_t* u, uint8_t* v);

  PictureColours colours_;
  bool havePalette_ = false;
  std::array<uint8_t, 768> palette_{};
  std::array<uint32_t, 256> bgr0_{};  // each index's pixel, its bytes in memory order
  std::array<uint8_t, 256> y_{}, u_{}, v_{};
  std::vector<uint16_t> sumU_, sumV_;   // a chroma row's two source rows added, by column
  std::vector<uint16_t> left_, right_;  // a chroma column's two source columns
  std::vector<uint8_t> changed_;        // by source row: whether it is to be painted
};

}  // namespace pc::host
