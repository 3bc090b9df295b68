// The AT's 8259A programmable interrupt controllers, as the BIOS initialises
// them: edge triggered, fully nested priority, normal end of interrupt. The
// master (ports 20h and 21h, vectors 08h to 0Fh) takes IRQ 0 to 7; the slave
// (ports A0h and A1h, vectors 70h to 77h) takes IRQ 8 to 15 and requests
// through the master's line 2, so IRQ 8 to 15 rank between IRQ 1 and IRQ 3.
// Devices raise any of IRQ 0 to 15 on the master, which passes 8 to 15 on.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/board/io_bus.h"
#include "machine/board/irq_line.h"

namespace machine {

class Pic : public PortDevice, public IrqLine {
 public:
  static constexpr uint16_t command_port = 0x20;
  static constexpr uint16_t data_port = 0x21;
  static constexpr uint16_t slave_command_port = 0xA0;
  static constexpr uint16_t slave_data_port = 0xA1;
  static constexpr uint8_t bios_mask = 0xB8;  // IRQ 0, 1, 2 and 6 enabled, as after POST
  static constexpr uint8_t slave_bios_mask = 0xFF;  // IRQ 8-15 wait for a driver to unmask them
  static constexpr uint8_t slave_vector_base = 0x70;
  static constexpr int cascade_line = 2;

  Pic() = default;
  // A slave, its requests going to `master`'s line 2 (which this wires up).
  explicit Pic(Pic& master);
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  // IrqLine: an edge on request line `irq` sets its request bit (8 to 15:
  // the slave's line irq - 8).
  void raise_irq(int irq) override;

  // The request the processor would take now if its interrupts were enabled:
  // the highest-priority unmasked request above every level in service.
  std::optional<int> pending() const;
  // The processor's acknowledge cycle: the pending request moves from the
  // request register to the in-service register. Returns its IRQ number;
  // nothing when no request is pending (the 8259A then answers with IRQ 7,
  // the spurious interrupt; no device here relies on that).
  std::optional<int> acknowledge();
  // The vector of IRQ 0 to 15 as the controllers are programmed, and the IRQ
  // a vector belongs to.
  uint8_t vector_of(int irq) const;
  std::optional<int> irq_of_vector(uint8_t vector) const;

  uint8_t read(uint16_t port);  // the same as peek: no read has side effects
  uint8_t peek(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }
  uint8_t vector_base() const { return vector_base_; }

  // PortDevice
  uint8_t read_port(uint16_t port) override { return read(port); }
  void write_port(uint16_t port, uint8_t value) override { write(port, value); }

 private:
  enum class InitStep : uint8_t { none, icw2, icw3, icw4 };
  void write_command(uint8_t value);
  void write_data(uint8_t value);
  void request_master();  // a slave's output rises while it has a request for the master

  uint8_t irr_ = 0;                      // interrupt request register
  uint8_t isr_ = 0;                      // in-service register
  uint8_t imr_ = bios_mask;              // interrupt mask register (OCW1, port 21h)
  uint8_t vector_base_ = 0x08;           // ICW2: vector of IRQ 0 (port 21h during initialisation)
  bool read_isr_ = false;                // OCW3 bits 1-0: 11 port 20h reads ISR, 10 reads IRR
  bool auto_eoi_ = false;                // ICW4 bit 1: end of interrupt at acknowledge
  bool single_ = false;                  // ICW1 bit 1: no cascade, so no ICW3
  bool expects_icw4_ = false;            // ICW1 bit 0
  InitStep init_step_ = InitStep::none;  // which initialisation word port 21h takes next
  Pic* slave_ = nullptr;                 // on the master: the slave on line 2
  Pic* master_ = nullptr;                // on the slave: the master it requests through
};

}  // namespace machine
