#include "host/machine/wav_writer.h"

namespace pc::host {
namespace {
constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kMaxData = 0xFFFFFFFFu - kHeaderBytes;
// The sizes in the header of a stream, which cannot be brought up to date.
constexpr uint32_t kStreamSize = 0xFFFFFFFFu;

void le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void le32(uint8_t* p, uint32_t v) {
  le16(p, static_cast<uint16_t>(v));
  le16(p + 2, static_cast<uint16_t>(v >> 16));
}
}  // namespace

bool WavWriter::open(const std::string& path) {
  close();
  failed_ = false;
  headerWritten_ = false;
  padded_ = false;
  samples_.reset();
  dataBytes_ = 0;
  if (!file_.open(path)) return false;
  // A file that can be brought up to date is a WAV file from the start; a stream waits for
  // the first sound's format.
  if (file_.seekable()) writeHeader();
  if (file_.failed()) {  // created, but not even the header could be written
    file_.discard();
    return false;
  }
  return true;
}

void WavWriter::setEmptyFormat(uint32_t rate_hz, bool stereo) {
  emptyRate_hz_ = rate_hz;
  emptyStereo_ = stereo;
}

void WavWriter::close() {
  if (!file_.isOpen()) return;
  // A RIFF chunk of an odd size is followed by a pad byte, which the file's size counts and the
  // chunk's does not. A stream's sizes say nothing of its end, and a reader would take a pad
  // there for a sample: it gets none.
  if (file_.seekable() && dataBytes_ % 2 == 1) {
    constexpr uint8_t kPad = 0;
    padded_ = file_.write(&kPad, 1);
  }
  // A file that had no sound gets the format the run asked for; a stream gets its one header
  // now, with its true sizes.
  if (!headerWritten_ || file_.seekable()) writeHeader();
  file_.commit();
}

void WavWriter::writeHeader() {
  uint8_t h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                             'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
  // Until the first sound arrives the header gives the format the run asked for.
  const bool have = samples_.haveFormat();
  const uint32_t rate_hz = have ? samples_.rate_hz() : emptyRate_hz_;
  const uint16_t channels = (have ? samples_.stereo() : emptyStereo_) ? 2 : 1;
  // A stream's header goes before its sound, whose length nobody knows yet.
  const bool stream = !file_.seekable() && have;
  le32(h + 4, stream ? kStreamSize : 36 + dataBytes_ + (padded_ ? 1 : 0));
  le16(h + 22, channels);
  le32(h + 24, rate_hz);
  le32(h + 28, rate_hz * channels);  // one byte a sample
  le16(h + 32, channels);
  le16(h + 34, 8);
  h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
  le32(h + 40, stream ? kStreamSize : dataBytes_);
  if (headerWritten_)
    file_.writeAt(0, h, sizeof h);
  else
    file_.write(h, sizeof h);
  headerWritten_ = true;
}

bool WavWriter::put(const uint8_t* bytes, size_t count) {
  if (count > kMaxData - dataBytes_) {  // a WAV file ends at 4 GiB
    count = kMaxData - dataBytes_;
    failed_ = true;
  }
  if (!headerWritten_) writeHeader();  // a stream: the format is known now
  file_.write(bytes, count);
  // What reached the file, whatever did not.
  if (file_.written() > kHeaderBytes)
    dataBytes_ = static_cast<uint32_t>(file_.written() - kHeaderBytes);
  return !failed();
}

void WavWriter::silence(uint64_t duration_ns, const AudioFormat& format) {
  if (!file_.isOpen()) return;
  samples_.silence(duration_ns, format);
  if (file_.seekable()) writeHeader();
}

void WavWriter::play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
                     bool firstIsLeft) {
  if (!file_.isOpen() || count == 0) return;
  samples_.play(bytes, count, format, firstIsLeft);
  if (file_.seekable()) writeHeader();
}

}  // namespace pc::host
