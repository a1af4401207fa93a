#ifndef DBWSIM_SIM_NET_INTAKE_HH_
#define DBWSIM_SIM_NET_INTAKE_HH_

// Frames from outside the run (live clients, bridges) on their way to one vehicle's
// "can_bus_dbw/can_tx". Each producer (one client connection, one bridge peer) has a bounded
// queue of its own, so that one producer's flood cannot crowd out another's commands:
//
//   Intake intake;                       // one per vehicle
//   const int p = intake.open();         // network thread, when a peer starts sending
//   if (!intake.push(p, frame)) ...      // queue full: the frame is dropped; count it
//   intake.close(p);                     // its waiting frames still enter, then the slot frees
//   size_t n = intake.take(buf);         // simulation thread, before each step
//
// Before each step take() hands out at most `per_step` frames of each producer, the producers
// in turn (the first one served moves on by one each step), and at most `per_vehicle_step`
// in all; what is left waits for the next step. A producer that sends faster than that fills
// its queue, and push() then refuses (drops) its further frames until the queue has room.
// push() and take() hold a short lock and never block otherwise; take() never allocates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <dbwsim/ring.hh>
#include <mutex>
#include <vector>

#include "socketcand_protocol.hh"

namespace dbwsim {
namespace net {

struct IntakeLimits {
  /// Frames of one producer entering one step: ten times the seven command frames a 50 Hz
  /// drive-by-wire driver sends at once.
  size_t per_step = 70;
  size_t producer_frames = 140;   ///< queue of one producer (two steps' worth)
  size_t per_vehicle_step = 500;  ///< all producers together, per step (can_tx holds 1000)
  size_t max_producers = 64;      ///< open() refuses more
};

class Intake {
 public:
  explicit Intake(const IntakeLimits& limits = IntakeLimits());
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  const IntakeLimits& limits() const { return limits_; }

  /// Any thread: a producer's handle, or -1 when max_producers are open (or still draining).
  int open();
  /// Any thread: the producer sends no more. Its queued frames still enter at the next
  /// steps; the handle is reused once they have.
  void close(int producer);
  /// Any thread: queues one frame of an open producer. False when its queue is full (or the
  /// handle is not open): the frame is dropped.
  bool push(int producer, const WireFrame& frame);
  /// Simulation thread: moves the frames that enter the coming step into out (room for
  /// limits().per_vehicle_step frames) and returns how many.
  size_t take(WireFrame* out);
  /// How many times take() has run: a producer refused by push() has room again once this
  /// has moved on (any thread).
  uint64_t takes() const { return takes_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    enum class State { Free, Open, Closing } state = State::Free;
    Ring<WireFrame> ring;  // refuses when full; allocated when first opened
  };
  IntakeLimits limits_;
  std::mutex mu_;
  std::vector<Slot> slots_;
  size_t first_ = 0;  // the slot served first at the next take()
  std::atomic<uint64_t> takes_{0};
};

}  // namespace net
}  // namespace dbwsim

#endif  // DBWSIM_SIM_NET_INTAKE_HH_
