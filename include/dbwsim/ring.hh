#ifndef DBWSIM_RING_HH_
#define DBWSIM_RING_HH_

// A fixed-capacity ring of entries: the one queue shape behind every bounded queue between
// threads (the bus's keep-last subscriptions, the base plugin's received frames, the CAN log
// writer's queue, the fault bus's frames, the network server's per-client and per-producer
// frames, the ROS 2 bridge's intake and outgoing samples).
//
//   dbwsim::Ring<Frame> q(64, dbwsim::WhenFull::kDropOldest);
//   q.push(frame);                          // full: the oldest entry makes room
//   while (!q.empty()) { use(q.front()); q.pop(); }
//
// Its slots are allocated at construction or resize() and never in push() or pop(). Entries
// are assigned into their slot, and pop() leaves the slot's value where it is until a later
// push overwrites it, so an entry type that keeps its buffers (a vector, a string) reuses
// them: a caller may also swap the front out before pop() to take it without a copy.
// Not thread-safe: the owner holds its own lock.
//
// Header-only and dependent on nothing but the standard library: the plugins, the stand-in
// bus headers they see and the host all use it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbwsim {

/// What a push into a full ring does.
enum class WhenFull : uint8_t {
  kRefuse,      ///< the new entry is not taken; the ring is unchanged
  kDropOldest,  ///< the oldest entry is dropped to make room for the new one
};

template <typename T>
class Ring {
 public:
  /// A ring of `capacity` entries (0 takes nothing: every push is refused).
  explicit Ring(size_t capacity = 0, WhenFull when_full = WhenFull::kRefuse)
      : slots_(capacity), when_full_(when_full) {}

  /// Empties the ring and gives it room for `capacity` entries (this allocates).
  void resize(size_t capacity) {
    std::vector<T>(capacity).swap(slots_);
    head_ = count_ = 0;
  }

  size_t capacity() const { return slots_.size(); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_.size(); }
  WhenFull whenFull() const { return when_full_; }

  /// Appends a copy of `value`. False when the ring is full and refuses (or has no room at
  /// all); with kDropOldest a full ring drops its oldest entry and takes the new one.
  bool push(const T& value) {
    T* slot = pushSlot();
    if (!slot) return false;
    *slot = value;
    return true;
  }

  /// Appends an entry that the caller fills in place: the returned slot still holds the value
  /// last stored there (or a default one). nullptr when push() would refuse.
  T* pushSlot() {
    T* slot = reserveSlot();
    if (slot) commitSlot();
    return slot;
  }

  /// The slot the next entry goes into, not yet an entry: for a caller that fills it in place
  /// and only then knows whether to keep it (an encoder that may find the value too large).
  /// Like push(), it makes room first: a full kDropOldest ring drops its oldest entry here,
  /// whether or not commitSlot() follows. nullptr when push() would refuse. The slot holds the
  /// value last stored there (or a default one).
  T* reserveSlot() {
    if (count_ == slots_.size()) {
      if (when_full_ == WhenFull::kRefuse || slots_.empty()) return nullptr;
      pop();
    }
    size_t tail = head_ + count_;
    if (tail >= slots_.size()) tail -= slots_.size();
    return &slots_[tail];
  }

  /// Makes the slot the last reserveSlot() returned the newest entry. Only right after a
  /// reserveSlot() that returned a slot, with no other change to the ring in between; without
  /// commitSlot() the slot is simply not an entry.
  void commitSlot() { ++count_; }

  /// The oldest entry. The ring must not be empty.
  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }

  /// Removes the oldest entry (its slot keeps the value until overwritten). The ring must not
  /// be empty.
  void pop() {
    if (++head_ == slots_.size()) head_ = 0;
    --count_;
  }

  /// Removes every entry; the capacity stays.
  void clear() { head_ = count_ = 0; }

 private:
  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
  WhenFull when_full_;
};

}  // namespace dbwsim

#endif  // DBWSIM_RING_HH_
