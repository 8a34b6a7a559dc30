/*
 * Writes a VGA frame as an 8-bit palette PNG through libpng into a capture file, and turns a frame
 * into 32-bit ARGB words. writeIndexedPng checks the frame's size, opens the capture file and has
 * encode drive libpng, whose output callback writeBytes passes each chunk to the file. libpng's
 * errors arrive in onError, which copies the text into a PngError and long-jumps back to encode's
 * setjmp; the file is then discarded, and on success committed.
 */
#include "host/machine/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "host/machine/capture_file.h"

namespace pc::host {
namespace {

// Plain data only, so it outlives the long jump; an empty message means no text came with the
// failure.
struct PngError {
  char message[256] = "";
};

// png_longjmp does not return: control lands at encode's setjmp, which frees libpng's structures
// and returns false.
void onError(png_structp png, png_const_charp text) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", text);
  png_longjmp(png, 1);
}

// Warnings are dropped so that libpng prints nothing of its own.
void onWarning(png_structp, png_const_charp) {}

void writeBytes(png_structp png, png_bytep bytes, size_t count) {
  auto* file = static_cast<CaptureFile*>(png_get_io_ptr(png));
  // A failed write becomes a libpng error carrying the file's own reason, so writeIndexedPng
  // reports that reason.
  if (!file->write(bytes, count)) png_error(png, file->error().c_str());
}

void flushNothing(png_structp) {}

// libpng reports failures by long jumps; this function keeps only plain data alive across them.
bool encode(CaptureFile& file, const VgaFrame& frame, PngError& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Nonzero only when onError has jumped back here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, writeBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
               static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // All 256 entries go in the palette, used or not; the components lie three bytes apart, so index
  // 2's green is palette[7].
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i].red = dacTo8Bit(frame.palette[3 * i]);
    palette[i].green = dacTo8Bit(frame.palette[3 * i + 1]);
    palette[i].blue = dacTo8Bit(frame.palette[3 * i + 2]);
  }
  png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  // Row y starts y * width bytes into the pixels: at width 320, row 2 starts at byte 640.
  for (int y = 0; y < frame.height; ++y)
    png_write_row(png, frame.pixels.data() + static_cast<size_t>(y) * frame.width);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void toArgb(const VgaFrame& frame, std::vector<uint32_t>& argb) {
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = 0xFF000000u | uint32_t{dacTo8Bit(frame.palette[3 * i])} << 16 |
                 uint32_t{dacTo8Bit(frame.palette[3 * i + 1])} << 8 |
                 dacTo8Bit(frame.palette[3 * i + 2]);
  // Each pixel byte indexes the 256 colours, so no index can fall outside the table.
  argb.resize(frame.pixels.size());
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = colours[frame.pixels[i]];
}

std::string writeIndexedPng(const std::string& path, const VgaFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.pixels.size() != static_cast<size_t>(frame.width) * frame.height)
    return "the frame has no picture";
  // A picture cut off part way (a full disk) is no picture: its name is left as it was.
  CaptureFile file;
  if (!file.open(path)) return file.error();
  PngError error;
  if (!encode(file, frame, error)) {
    file.discard();
    // With no text from libpng, a generic reason keeps the result non-empty.
    return error.message[0] ? error.message : "the PNG encoder failed";
  }
  if (!file.commit()) return file.error();
  return {};
}

}  // namespace pc::host
