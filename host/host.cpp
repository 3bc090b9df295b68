#include "host/host.h"

#include <cstdlib>

#include "host/version.h"

namespace host {

namespace {
constexpr std::string_view system_type_names[] = {"raw", "XMS", "VCPI", "DPMI"};
constexpr std::string_view banner = "Unchained " UNCHAINED_VERSION
                                    ", a host for 32-bit DOS demos\n"
                                    "Built with " UNCHAINED_BUILT_WITH
                                    "\n"
                                    "RevodAzorad 1.20 by Morvin / Sulvane\n"
                                    "PMODE 2.51 by Deskel (in DOS version)\n"
                                    "System type: ";
}  // namespace

Host::Host(platform::Platform& p)
    : platform(p),
      console(p),
      memory(*this),
      environment(*this),
      demo_file(*this),
      stream(*this),
      video(*this),
      loader(*this),
      routine_calls(p),
      music(*this),
      render(*this),
      config(*this),
      timer(*this),
      keyboard(*this),
      clock(*this) {}

const platform::ServiceAddresses& Host::service_addresses() {
  if (!service_addresses_) {
    platform::Services services;
    services.stream_read = [this](platform::CpuRegisters& r) {
      r.eax = stream.stream_read(r.eax, r.ecx);
    };
    services.error_exit = [this](platform::CpuRegisters& r) { error_exit(read_text(r.eax)); };
    services.alloc_any = [this](platform::CpuRegisters& r) { r.eax = memory.alloc_any(r.eax); };
    services.debug_trap = [this](platform::CpuRegisters& r) { console.debug_trap(r.eax); };
    services.fault = [this](const std::string& message) {
      // The message names the fault; the location says which module and
      // routine, and where in the image.
      std::string location =
          routine_calls.fault_location(RoutineCalls::fault_address(message));
      error_exit(location.empty() ? message : message + "\n" + location);
    };
    service_addresses_ = platform.install_services(std::move(services));
  }
  return *service_addresses_;
}

std::string Host::read_text(uint32_t address) {
  // A module's message: up to its NUL, and never more than a screenful.
  std::string text;
  for (uint32_t i = 0; i < max_text; ++i) {
    uint8_t c = platform.read8(address + i);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

void Host::host_main() {
  platform.enable_interrupts();
  console.print_string(banner);
  console.print_string(system_type_names[platform.system_type() & 3]);
  console.print_string("\n");
  run_sequence();
}

void Host::error_exit(std::string message, ExitCause cause) {
  // The host's segment state needs no re-establishing here: flat memory is
  // reached through the platform, whatever the interrupted code held.
  if (cause == ExitCause::failure) exit_code_ = 1;
  exit_message = std::move(message);
  shutdown();
}

void Host::shutdown() {
  // Flat memory is reached through the platform, so there is no segment
  // state of the interrupted code to undo.
  if (music_running != 0) {
    music_running = 0;
    music.stop();
  }
  timer.timer_remove();
  video.video_restore();
  keyboard.keyboard_remove();
  console.print_string("\n\n");
  console.print_string(exit_message);
  console.print_string("\n\nAverage frames per second: ");
  uint32_t ticks = tick_count;
  tick_count = 0;
  if (ticks == 0) {
    console.print_string("N/A\n");
  } else {
    uint64_t product = static_cast<uint64_t>(frames_drawn) * 60u;
    console.print_decimal(static_cast<uint32_t>(product / ticks));
    console.print_string("\n");
  }
  console.print_string("Total frames drawn:        ");
  console.print_decimal(frames_drawn);
  console.print_string("\n");
  if (clock_warning) {
    console.print_string(*clock_warning);
    console.print_string("\n");
  }
  console.print_string("\n");
  platform.exit_to_dos(exit_code_);
  std::abort();  // the extender's exit never comes back
}

}  // namespace host
