#include "machine/chips/pic.h"

namespace machine {

Pic::Pic(Pic& master)
    : imr_(slave_bios_mask), vector_base_(slave_vector_base), master_(&master) {
  master.slave_ = this;
}

void Pic::raise_irq(int irq) {
  if (irq >= 8 && irq < 16 && slave_) {
    slave_->raise_irq(irq - 8);
    return;
  }
  if (irq >= 0 && irq < 8) irr_ |= static_cast<uint8_t>(1u << irq);
  request_master();
}

void Pic::request_master() {
  if (master_ && pending()) master_->irr_ |= static_cast<uint8_t>(1u << cascade_line);
}

uint8_t Pic::vector_of(int irq) const {
  if (irq >= 8 && slave_) return static_cast<uint8_t>(slave_->vector_base_ + (irq & 7));
  return static_cast<uint8_t>(vector_base_ + (irq & 7));
}

std::optional<int> Pic::irq_of_vector(uint8_t vector) const {
  if (static_cast<uint8_t>(vector - vector_base_) < 8) return vector - vector_base_;
  if (slave_ && static_cast<uint8_t>(vector - slave_->vector_base_) < 8) {
    return 8 + vector - slave_->vector_base_;
  }
  return std::nullopt;
}

std::optional<int> Pic::pending() const {
  uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
  if (requests == 0) return std::nullopt;
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (isr_ & bit) return std::nullopt;  // this level and all below wait for its end
    if (requests & bit) return irq;
  }
  return std::nullopt;
}

std::optional<int> Pic::acknowledge() {
  std::optional<int> irq = pending();
  if (!irq) return std::nullopt;
  uint8_t bit = static_cast<uint8_t>(1u << *irq);
  irr_ &= static_cast<uint8_t>(~bit);
  if (!auto_eoi_) isr_ |= bit;
  if (*irq == cascade_line && slave_) {
    // The slave answers the acknowledge with its own request; one that went
    // away (masked since) leaves nothing to run.
    std::optional<int> slave_irq = slave_->acknowledge();
    if (!slave_irq) {
      isr_ &= static_cast<uint8_t>(~bit);
      return std::nullopt;
    }
    return 8 + *slave_irq;
  }
  return irq;
}

uint8_t Pic::read(uint16_t port) {
  return peek(port);
}

uint8_t Pic::peek(uint16_t port) const {
  if (port & 1) return imr_;  // the data port
  return read_isr_ ? isr_ : irr_;
}

void Pic::write(uint16_t port, uint8_t value) {
  if (port & 1) {
    write_data(value);
  } else {
    write_command(value);
  }
  request_master();  // an end of interrupt or an unmask may uncover a request
}

void Pic::write_command(uint8_t value) {
  if (value & 0x10) {
    // ICW1. bit 0: ICW4 follows; bit 1: single controller; bit 3: level
    // triggered (not supported: edges only). Starts initialisation: the mask
    // is cleared and port 20h reads the request register.
    expects_icw4_ = (value & 0x01) != 0;
    single_ = (value & 0x02) != 0;
    imr_ = 0;
    read_isr_ = false;
    auto_eoi_ = false;
    init_step_ = InitStep::icw2;
    return;
  }
  if (value & 0x08) {
    // OCW3. bit 1: act on bit 0; bit 0: read ISR (1) or IRR (0). Poll and
    // special mask mode are not supported.
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2. bits 7-5: 001 non-specific EOI, 011 specific EOI for the level in
  // bits 2-0. Rotation commands are ignored: priority stays fixed.
  switch (value & 0xE0) {
    case 0x20:  // non-specific: the highest-priority level in service ends
      for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        if (isr_ & bit) {
          isr_ &= static_cast<uint8_t>(~bit);
          break;
        }
      }
      break;
    case 0x60:  // specific
      isr_ &= static_cast<uint8_t>(~(1u << (value & 0x07)));
      break;
    default:
      break;
  }
}

void Pic::write_data(uint8_t value) {
  switch (init_step_) {
    case InitStep::icw2:
      vector_base_ = value & 0xF8;  // bits 7-3: vector of IRQ 0
      init_step_ = single_ ? (expects_icw4_ ? InitStep::icw4 : InitStep::none) : InitStep::icw3;
      break;
    case InitStep::icw3:  // which lines have slaves: nothing is cascaded here
      init_step_ = expects_icw4_ ? InitStep::icw4 : InitStep::none;
      break;
    case InitStep::icw4:
      auto_eoi_ = (value & 0x02) != 0;  // bit 1: automatic end of interrupt
      init_step_ = InitStep::none;
      break;
    case InitStep::none:
      imr_ = value;  // OCW1: bit n set masks IRQ n
      break;
  }
}

}  // namespace machine
