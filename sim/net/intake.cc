/*
 * Keeps one bounded frame queue per producer slot, all behind one mutex. open() hands out a free
 * slot, push() queues frames into it, close() marks it for release, and take() drains the slots in
 * turn into the caller's array. A closed slot that still holds frames stays Closing until take()
 * empties it. Only then does it become Free for open() to reuse.
 */
#include "intake.hh"

#include <algorithm>

namespace dbwsim {
namespace net {

Intake::Intake(const IntakeLimits& limits) : limits_(limits) {
  // The clamps make take() move at least one frame from a non-empty queue, and make a queue large
  // enough for one full step's share.
  limits_.per_step = std::max<size_t>(1, limits_.per_step);
  limits_.producer_frames = std::max(limits_.producer_frames, limits_.per_step);
  limits_.per_vehicle_step = std::max<size_t>(1, limits_.per_vehicle_step);
  // With max_producers 0 there are no slots: open() always returns -1 and take() returns 0.
  slots_.resize(limits_.max_producers);
}

int Intake::open() {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.state != Slot::State::Free) continue;
    if (s.ring.capacity() == 0) s.ring.resize(limits_.producer_frames);
    s.state = Slot::State::Open;
    s.ring.clear();
    return static_cast<int>(i);
  }
  return -1;
}

void Intake::close(int producer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (producer < 0 || static_cast<size_t>(producer) >= slots_.size()) return;
  Slot& s = slots_[producer];
  if (s.state != Slot::State::Open) return;
  s.state = !s.ring.empty() ? Slot::State::Closing : Slot::State::Free;
}

bool Intake::push(int producer, const WireFrame& frame) {
  std::lock_guard<std::mutex> lock(mu_);
  if (producer < 0 || static_cast<size_t>(producer) >= slots_.size()) return false;
  Slot& s = slots_[producer];
  return s.state == Slot::State::Open && s.ring.push(frame);
}

size_t Intake::take(WireFrame* out) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  const size_t slots = slots_.size();
  for (size_t k = 0; k < slots && n < limits_.per_vehicle_step; ++k) {
    Slot& s = slots_[(first_ + k) % slots];
    if (s.ring.empty()) continue;
    // Example: per_vehicle_step 100 and two queues of 70. The queue served first gives 70, the
    // second gives min(70, 70, 30) = 30, and its other 40 wait for the next take().
    const size_t m = std::min({s.ring.size(), limits_.per_step, limits_.per_vehicle_step - n});
    for (size_t i = 0; i < m; ++i) {
      out[n++] = s.ring.front();
      s.ring.pop();
    }
    if (s.ring.empty() && s.state == Slot::State::Closing) s.state = Slot::State::Free;
  }
  if (slots > 0) first_ = (first_ + 1) % slots;
  takes_.fetch_add(1, std::memory_order_release);
  return n;
}

}  // namespace net
}  // namespace dbwsim
