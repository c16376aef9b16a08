// Test side: writes GIF files (palette pictures, one or more frames) for
// fixtures and skins. The image data is LZW-coded without compression: a
// clear code every 254 pixels keeps the codes 9 bits wide.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace gdiplustest {

struct GifFrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> pixels;  // palette indices, width * height
  int delay = 10;               // hundredths of a second; -1: no graphic control extension
  int disposal = 0;
  int transparent = -1;  // palette index, -1 for none
};

// palette: RGB triples, up to 256. loop adds the looping application block.
inline std::vector<uint8_t> EncodeGif(int width, int height, const std::vector<uint8_t>& paletteRgb,
                                      const std::vector<GifFrameSpec>& frames, bool loop = true,
                                      int backgroundIndex = 0) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  auto word = [&](int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  word(width);
  word(height);
  out.push_back(0xF7);  // global table of 256 entries, 8 bits per colour
  out.push_back(static_cast<uint8_t>(backgroundIndex));
  out.push_back(0);
  std::vector<uint8_t> table(768, 0);
  for (size_t i = 0; i < paletteRgb.size() && i < table.size(); ++i) table[i] = paletteRgb[i];
  out.insert(out.end(), table.begin(), table.end());
  if (loop) {
    const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S', 'C', 'A', 'P',
                           'E',  '2',  '.',  '0', 0x03, 0x01, 0,   0,   0};
    out.insert(out.end(), app, app + sizeof app);
  }
  for (const auto& f : frames) {
    if (f.delay >= 0) {
      out.insert(out.end(), {0x21, 0xF9, 0x04});
      out.push_back(static_cast<uint8_t>(((f.disposal & 7) << 2) | (f.transparent >= 0 ? 1 : 0)));
      word(f.delay);
      out.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
      out.push_back(0);
    }
    out.push_back(0x2C);
    word(f.left);
    word(f.top);
    word(f.width);
    word(f.height);
    out.push_back(0);
    out.push_back(8);  // minimum code size
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](int c) {
      acc |= static_cast<uint32_t>(c) << bits;
      bits += 9;
      while (bits >= 8) {
        bytes.push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        bits -= 8;
      }
    };
    for (size_t i = 0; i < f.pixels.size(); ++i) {
      if (i % 254 == 0) code(256);
      code(f.pixels[i]);
    }
    code(257);
    if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc));
    for (size_t i = 0; i < bytes.size(); i += 255) {
      const size_t n = std::min<size_t>(255, bytes.size() - i);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

}  // namespace gdiplustest
