/*
 * Builds the bytes of a MOD file from a ModSpec in memory. A fixed header comes first: the title,
 * the instrument records, the song length, the order list and, in the 31-slot layout, the tag.
 * Then come 1024 bytes per pattern, then each instrument's sample data in turn. Multi-byte fields
 * are written big-endian through putBe16. squareWave and busyTune supply test content, and
 * writeFile puts the bytes on disk.
 */
#include "tests/support/mod_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace pelzo::test {
namespace {
void putBe16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}
}  // namespace

std::vector<uint8_t> buildMod(const ModSpec& tune) {
  const int slots = tune.fifteenInstruments ? 15 : 31;
  if (static_cast<int>(tune.instruments.size()) > slots)
    throw std::invalid_argument("too many instruments");
  if (tune.order.size() > 128) throw std::invalid_argument("order list longer than 128");
  // The offsets follow from the slot count. With 31 slots, 20 + 31 × 30 = 950 for the song length;
  // 2 bytes and the 128-byte order list then reach 1080, where the 4-byte tag ends the header at
  // 1084. With 15 slots, 20 + 15 × 30 = 470, and 470 + 130 = 600.
  const size_t header = tune.fifteenInstruments ? 600 : 1084;
  const size_t songLengthAt = tune.fifteenInstruments ? 470 : 950;

  std::array<uint8_t, 128> order{};
  std::copy(tune.order.begin(), tune.order.end(), order.begin());
  // Patterns that the order list names but the spec lacks stay zero-filled: two patterns with an
  // order reaching 4 give five. An empty order still counts pattern 0 from the zeroed list, so at
  // least one pattern is written.
  size_t patternCount =
      std::max<size_t>(tune.patterns.size(), 1u + *std::max_element(order.begin(), order.end()));

  std::vector<uint8_t> out(header + patternCount * 1024, 0);
  std::copy_n(tune.title.begin(), std::min<size_t>(20, tune.title.size()), out.begin());
  for (size_t k = 0; k < tune.instruments.size(); ++k) {
    const SampleSpec& s = tune.instruments[k];
    size_t at = 20 + 30 * k;
    std::copy_n(s.name.begin(), std::min<size_t>(22, s.name.size()), out.begin() + at);
    // The length counts words, rounding an odd byte count up: 5 bytes give 3 words, which matches
    // the pad byte appended below.
    uint16_t words =
        s.lengthWords ? *s.lengthWords : static_cast<uint16_t>((s.data.size() + 1) / 2);
    putBe16(out, at + 22, words);
    out[at + 24] = s.finetune;
    out[at + 25] = s.volume;
    putBe16(out, at + 26, s.repeatStart);
    putBe16(out, at + 28, s.repeatLength);
  }
  out[songLengthAt] = tune.songLength ? *tune.songLength : static_cast<uint8_t>(tune.order.size());
  out[songLengthAt + 1] = 127;
  std::copy(order.begin(), order.end(), out.begin() + songLengthAt + 2);
  if (!tune.fifteenInstruments)
    std::copy_n(tune.tag.begin(), std::min<size_t>(4, tune.tag.size()), out.begin() + 1080);

  for (size_t p = 0; p < tune.patterns.size(); ++p) {
    for (int i = 0; i < 256; ++i) {
      const Cell& c = tune.patterns[p].cells[i];
      size_t at = header + p * 1024 + i * 4;
      // Each cell packs into 4 bytes. Period 428 (1ACh) with instrument 17 gives 11h and ACh; the
      // third byte holds the instrument's low nibble above the effect, and the fourth holds the
      // parameter.
      out[at] = static_cast<uint8_t>((c.instrument & 0x10) | ((c.period >> 8) & 0x0F));
      out[at + 1] = static_cast<uint8_t>(c.period);
      out[at + 2] = static_cast<uint8_t>(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F));
      out[at + 3] = c.param;
    }
  }
  for (const SampleSpec& s : tune.instruments) {
    for (int8_t b : s.data) out.push_back(static_cast<uint8_t>(b));
    if (s.data.size() % 2) out.push_back(0);
  }
  return out;
}

std::vector<int8_t> squareWave(size_t length, int period, int8_t amplitude) {
  std::vector<int8_t> data(length);
  for (size_t i = 0; i < length; ++i)
    data[i] = (i % period) < static_cast<size_t>(period / 2) ? amplitude
                                                             : static_cast<int8_t>(-amplitude);
  return data;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

ModSpec busyTune() {
  ModSpec tune;
  // Repeat lengths of 128 and 512 words cover each whole sample, so both samples loop from their
  // start.
  tune.instruments.push_back({"a", squareWave(256, 32, 100), 0, 64, 0, 128, {}});
  tune.instruments.push_back({"b", squareWave(1024, 50, 80), 3, 50, 0, 512, {}});
  const uint16_t periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  for (int p = 0; p < 8; ++p) {
    Pattern pat;
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 4; ++c)
        pat.at(r, c) =
            Cell{periods[(r + c + p) % 8], static_cast<uint8_t>(1 + c % 2),
                 static_cast<uint8_t>(c == 3 ? 4 : 0), static_cast<uint8_t>(c == 3 ? 0x44 : 0)};
    tune.patterns.push_back(pat);
    tune.order.push_back(static_cast<uint8_t>(p));
  }
  return tune;
}

}  // namespace pelzo::test
