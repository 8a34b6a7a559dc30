#include "host/machine/wav_writer.h"

namespace pc::host {
namespace {
constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kMaxData = 0xFFFFFFFFu - kHeaderBytes;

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
  file_ = std::fopen(path.c_str(), "wb");
  failed_ = file_ == nullptr;
  samples_.reset();
  dataBytes_ = 0;
  if (file_) writeHeader();
  if (failed_ && file_) {  // created, but not even the header could be written
    std::fclose(file_);
    file_ = nullptr;
  }
  return file_ != nullptr;
}

void WavWriter::setEmptyFormat(uint32_t rate_hz, bool stereo) {
  emptyRate_hz_ = rate_hz;
  emptyStereo_ = stereo;
}

void WavWriter::close() {
  if (!file_) return;
  writeHeader();
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
}

void WavWriter::writeHeader() {
  uint8_t h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                             'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
  // Until the first sound arrives the header gives the format the run asked for.
  const bool have = samples_.haveFormat();
  const uint32_t rate_hz = have ? samples_.rate_hz() : emptyRate_hz_;
  const uint16_t channels = (have ? samples_.stereo() : emptyStereo_) ? 2 : 1;
  le32(h + 4, 36 + dataBytes_);
  le16(h + 22, channels);
  le32(h + 24, rate_hz);
  le32(h + 28, rate_hz * channels);  // one byte a sample
  le16(h + 32, channels);
  le16(h + 34, 8);
  h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
  le32(h + 40, dataBytes_);
  long end = std::ftell(file_);
  std::fseek(file_, 0, SEEK_SET);
  if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) failed_ = true;
  if (end > static_cast<long>(kHeaderBytes)) std::fseek(file_, end, SEEK_SET);
  if (std::fflush(file_) != 0) failed_ = true;
}

bool WavWriter::put(const uint8_t* bytes, size_t count) {
  if (count > kMaxData - dataBytes_) {  // a WAV file ends at 4 GiB
    count = kMaxData - dataBytes_;
    failed_ = true;
  }
  if (std::fwrite(bytes, 1, count, file_) != count) failed_ = true;
  dataBytes_ += static_cast<uint32_t>(count);
  return !failed_;
}

void WavWriter::silence(uint64_t duration_ns, const AudioFormat& format) {
  if (!file_) return;
  samples_.silence(duration_ns, format);
  writeHeader();
}

void WavWriter::play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
                     bool firstIsLeft) {
  if (!file_ || count == 0) return;
  samples_.play(bytes, count, format, firstIsLeft);
  writeHeader();
}

}  // namespace pc::host
