// The picture's moments for front-ends: every vertical refresh of the VGA
// and the moments a front-end asked for, met in machine time order.
#include <algorithm>
#include <limits>

#include "machine/board/machine.h"

namespace machine {

void Machine::set_video_moments(std::vector<uint64_t> moments_ns, VideoListener listener) {
  std::sort(moments_ns.begin(), moments_ns.end());
  moments_ns_ = std::move(moments_ns);
  next_moment_ = 0;
  on_moment_ = std::move(listener);
}

uint64_t Machine::next_video_moment_ns() const {
  uint64_t next = TimedDevice::never;
  if (on_refresh_) next = vga_.next_refresh_ns();
  if (on_moment_ && next_moment_ < moments_ns_.size()) {
    next = std::min(next, moments_ns_[next_moment_]);
  }
  return next;
}

void Machine::advance_video(uint64_t t_ns) {
  constexpr uint64_t none = std::numeric_limits<uint64_t>::max();
  for (;;) {
    uint64_t refresh_ns = on_refresh_ ? vga_.next_refresh_ns() : none;
    uint64_t moment_ns =
        on_moment_ && next_moment_ < moments_ns_.size() ? moments_ns_[next_moment_] : none;
    uint64_t event_ns = std::min(refresh_ns, moment_ns);
    if (event_ns > t_ns) break;
    vga_.advance_to(event_ns);
    // A refresh and a moment at the same time: the refresh first.
    if (event_ns == refresh_ns) {
      on_refresh_(event_ns);
    } else {
      ++next_moment_;
      on_moment_(event_ns);
    }
  }
  vga_.advance_to(t_ns);
}

}  // namespace machine
