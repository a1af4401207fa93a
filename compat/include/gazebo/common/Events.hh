#ifndef GAZEBO_COMMON_EVENTS_HH_
#define GAZEBO_COMMON_EVENTS_HH_

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "gazebo/common/UpdateInfo.hh"

namespace gazebo {
namespace event {

namespace detail {
/// Type-erased bookkeeping of one event, shared with its connections so that a connection
/// outliving its event (or the reverse) is harmless.
struct EventSlots {
  virtual ~EventSlots() = default;
  virtual void Disconnect(int id) = 0;
};
}  // namespace detail

/// A live subscription to an event. Dropping the last pointer to it disconnects.
class Connection {
 public:
  Connection(std::weak_ptr<detail::EventSlots> event, int id) : event_(std::move(event)), id_(id) {}
  ~Connection() {
    if (auto e = event_.lock()) e->Disconnect(id_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int Id() const { return id_; }

 private:
  std::weak_ptr<detail::EventSlots> event_;
  int id_;
};
typedef boost::shared_ptr<Connection> ConnectionPtr;

/// An event with subscribers of signature T. Connecting, disconnecting and signalling all
/// happen on the simulation thread.
template <typename T>
class EventT {
 public:
  EventT() : slots_(std::make_shared<Slots>()) {}

  ConnectionPtr Connect(const std::function<T>& subscriber) {
    const int id = slots_->next_id++;
    slots_->entries.push_back({id, subscriber});
    return ConnectionPtr(new Connection(slots_, id));
  }

  unsigned int ConnectionCount() const { return static_cast<unsigned int>(slots_->entries.size()); }

  template <typename... Args>
  void Signal(Args&&... args) {
    // Index loop: a subscriber may connect others while we run; the new ones fire next time.
    const size_t n = slots_->entries.size();
    for (size_t i = 0; i < n && i < slots_->entries.size(); ++i) {
      if (slots_->entries[i].callback) slots_->entries[i].callback(args...);
    }
    slots_->Compact();
  }
  template <typename... Args>
  void operator()(Args&&... args) {
    Signal(std::forward<Args>(args)...);
  }

 private:
  struct Entry {
    int id;
    std::function<T> callback;
  };
  struct Slots : detail::EventSlots {
    std::vector<Entry> entries;
    int next_id = 0;
    bool dirty = false;
    void Disconnect(int id) override {
      for (auto& e : entries) {
        if (e.id == id) {
          e.callback = nullptr;
          dirty = true;
        }
      }
    }
    void Compact() {
      if (!dirty) return;
      std::vector<Entry> kept;
      for (auto& e : entries)
        if (e.callback) kept.push_back(std::move(e));
      entries.swap(kept);
      dirty = false;
    }
  };
  std::shared_ptr<Slots> slots_;
};

/// The simulator's global events; only the one our plugins use is provided.
class Events {
 public:
  template <typename T>
  static ConnectionPtr ConnectWorldUpdateBegin(T subscriber) {
    return worldUpdateBegin.Connect(subscriber);
  }
  static EventT<void(const common::UpdateInfo&)> worldUpdateBegin;
};

}  // namespace event
}  // namespace gazebo

#endif  // GAZEBO_COMMON_EVENTS_HH_
