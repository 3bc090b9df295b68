// The sound card and what it needs of the board: the DMA controllers, and
// the slave interrupt controller for IRQs above 7.
#include "machine/board/machine.h"

namespace machine {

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
  audio_ = std::make_unique<Gf1Output>(config.low_pass && config.model == SoundCardModel::gf1);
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

void Machine::flush_audio() {
  if (sound_card_) sound_card_->advance_to(clock_->now_ns());
}

}  // namespace machine
