#include "demo/datagen/xm_writer.h"

#include <cstring>

namespace xm_writer {
namespace {

void put8(std::vector<uint8_t>& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
void put_text(std::vector<uint8_t>& b, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i) put8(b, i < text.size() ? text[i] : 0);
}

void put_envelope_points(std::vector<uint8_t>& b, const EnvelopeSpec& e) {
  for (size_t i = 0; i < 12; ++i) {
    put16(b, i < e.points.size() ? e.points[i].first : 0);
    put16(b, i < e.points.size() ? e.points[i].second : 0);
  }
}

}  // namespace

std::vector<std::vector<CellSpec>> empty_pattern(size_t rows, size_t channels) {
  return std::vector<std::vector<CellSpec>>(rows, std::vector<CellSpec>(channels));
}

std::vector<uint8_t> build(const SongLayout& layout) {
  std::vector<uint8_t> b;
  put_text(b, "Extended Module: ", 17);
  put_text(b, "test song", 20);
  put8(b, 0x1A);
  put_text(b, "unchained tests", 20);
  put16(b, 0x0104);
  put32(b, 276);                      // header size
  put16(b, static_cast<uint16_t>(layout.orders.size()));  // song length
  put16(b, layout.restart);
  put16(b, layout.channels);
  put16(b, static_cast<uint16_t>(layout.patterns.size()));
  put16(b, static_cast<uint16_t>(layout.instruments.size()));
  put16(b, layout.linear ? 1 : 0);      // flags
  put16(b, layout.speed);
  put16(b, layout.bpm);
  for (size_t i = 0; i < 256; ++i) put8(b, i < layout.orders.size() ? layout.orders[i] : 0);

  for (const auto& pattern : layout.patterns) {
    std::vector<uint8_t> packed;
    for (const auto& row : pattern) {
      for (size_t c = 0; c < layout.channels; ++c) {
        CellSpec cell = c < row.size() ? row[c] : CellSpec{};
        uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
        uint8_t mask = 0x80;
        for (int f = 0; f < 5; ++f) {
          if (fields[f]) mask |= static_cast<uint8_t>(1 << f);
        }
        put8(packed, mask);
        for (int f = 0; f < 5; ++f) {
          if (fields[f]) put8(packed, fields[f]);
        }
      }
    }
    put32(b, 9);     // header length
    put8(b, 0);      // packing type
    put16(b, static_cast<uint16_t>(pattern.size()));
    put16(b, static_cast<uint16_t>(packed.size()));
    for (uint8_t byte : packed) put8(b, byte);
  }

  for (const InstrumentSpec& ins : layout.instruments) {
    size_t start = b.size();
    put32(b, 263);  // instrument header size
    put_text(b, "instrument", 22);
    put8(b, 0);
    put16(b, static_cast<uint16_t>(ins.samples.size()));
    if (ins.samples.empty()) {
      b.resize(start + 29);
      b[start] = 29;
      continue;
    }
    put32(b, 40);  // sample header size
    for (int n = 0; n < 96; ++n) put8(b, 0);  // every note: the first sample
    put_envelope_points(b, ins.volume_envelope);
    put_envelope_points(b, ins.pan_envelope);
    put8(b, static_cast<uint8_t>(ins.volume_envelope.points.size()));
    put8(b, static_cast<uint8_t>(ins.pan_envelope.points.size()));
    for (const EnvelopeSpec* e : {&ins.volume_envelope, &ins.pan_envelope}) {
      put8(b, e->sustain);
      put8(b, e->loop_start);
      put8(b, e->loop_end);
    }
    put8(b, ins.volume_envelope.flags);
    put8(b, ins.pan_envelope.flags);
    put8(b, ins.vibrato_type);
    put8(b, ins.vibrato_sweep);
    put8(b, ins.vibrato_depth);
    put8(b, ins.vibrato_rate);
    put16(b, ins.fadeout);
    b.resize(start + 263);
    for (const SampleSpec& s : ins.samples) {
      uint32_t width = s.sixteen_bit ? 2 : 1;
      put32(b, static_cast<uint32_t>(s.frames.size()) * width);
      put32(b, s.loop_start * width);
      put32(b, s.loop_length * width);
      put8(b, s.volume);
      put8(b, static_cast<uint8_t>(s.finetune));
      put8(b, s.loop | (s.sixteen_bit ? 0x10 : 0));
      put8(b, s.pan);
      put8(b, static_cast<uint8_t>(s.relative_note));
      put8(b, 0);
      put_text(b, "sample", 22);
    }
    for (const SampleSpec& s : ins.samples) {
      int32_t last = 0;
      for (int16_t v : s.frames) {
        int32_t delta = v - last;
        last = v;
        if (s.sixteen_bit) put16(b, static_cast<uint16_t>(delta));
        else put8(b, static_cast<uint8_t>(delta));
      }
    }
  }
  return b;
}

std::vector<uint8_t> song_block(const std::vector<uint8_t>& xm) {
  std::vector<uint8_t> block;
  put32(block, static_cast<uint32_t>(xm.size()));
  for (uint8_t byte : xm) put8(block, byte);
  return block;
}

}  // namespace xm_writer
