// The sound card and what it needs of the board: the DMA controllers, and
// the slave interrupt controller for IRQs above 7.
#include "machine/board/machine.h"

namespace machine {

namespace {
// The analogue filter is the classic card's; the Interwave has none.
bool has_low_pass(const SoundCardConfig& config) {
  return config.low_pass && config.model == SoundCardModel::gf1;
}
}  // namespace

void Machine::install_sound_card(const SoundCardConfig& config) {
  attach(Pic::slave_command_port, Pic::slave_data_port, &slave_pic_);
  attach(Dma::first_port, Dma::last_port, &dma_);
  attach(Dma::first_page_port, Dma::last_page_port, &dma_);
  attach(Dma::first_word_port, Dma::last_word_port, &dma_);
  dma_.set_memory_written([this](uint32_t linear, uint32_t bytes) {
    if (linear >= base) cpu_.wrote(linear - base, bytes);
  });
  if (config.model == SoundCardModel::none) return;

  sound_card_ = std::make_unique<Gf1>(config, pic_, dma_);
  audio_ = std::make_unique<Gf1Output>(has_low_pass(config));
  uint16_t port = sound_card_->config().port;
  attach(port, port + 0x0F, sound_card_.get(), sound_card_.get());
  attach(port + Gf1::high_ports, port + Gf1::high_ports + 0x07, sound_card_.get());
}

void Machine::set_audio_sink(Gf1Output::Sink sink) {
  if (!sound_card_) return;
  audio_->set_sink(std::move(sink));
  if (audio_->has_sink()) {
    sound_card_->set_output(
        [this](std::span<const float> stereo, double rate_hz) { audio_->push(stereo, rate_hz); });
  } else {
    sound_card_->set_output(nullptr);
  }
}

void Machine::set_voice_audio_sink(VoiceAudioSink sink) {
  if (!sound_card_) return;
  voice_audio_.clear();
  if (!sink) {
    sound_card_->set_voice_output(nullptr);
    return;
  }
  for (int voice = 0; voice < Gf1::voices; ++voice) {
    voice_audio_.push_back(std::make_unique<Gf1Output>(has_low_pass(sound_card_->config())));
    voice_audio_.back()->set_sink(
        [sink, voice](std::span<const int16_t> stereo) { sink(voice, stereo); });
  }
  sound_card_->set_voice_output([this](int voice, std::span<const float> stereo, double rate_hz) {
    voice_audio_[static_cast<size_t>(voice)]->push(stereo, rate_hz);
  });
}

void Machine::flush_audio() {
  if (sound_card_) sound_card_->advance_to(now_ns());
}

}  // namespace machine
