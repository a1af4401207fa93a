#ifndef RCLCPP_DETAIL_BUS_HPP_
#define RCLCPP_DETAIL_BUS_HPP_

// The in-process message bus behind the publishers and subscriptions: topics, keep-last
// queues and the single executor thread that runs subscription callbacks.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace rclcpp {
namespace detail {

class SubscriptionBase;

struct TopicEntry {
  TopicEntry(std::string n, std::type_index t) : name(std::move(n)), type(t) {}
  std::string name;
  std::type_index type;
  std::vector<SubscriptionBase*> subscriptions;  // guarded by the bus mutex
  uint64_t published = 0;                        // guarded by the bus mutex
};

/// Untyped part of a subscription: a bounded keep-last queue owned by the bus.
class SubscriptionBase {
 public:
  SubscriptionBase(TopicEntry* topic, size_t depth) : topic_(topic), depth_(depth ? depth : 1) {}
  virtual ~SubscriptionBase() = default;
  SubscriptionBase(const SubscriptionBase&) = delete;
  SubscriptionBase& operator=(const SubscriptionBase&) = delete;

  const char* get_topic_name() const { return topic_->name.c_str(); }
  /// Messages pushed out of the full queue before they could be delivered.
  uint64_t dropped() const;
  /// Messages delivered to the callback.
  uint64_t delivered() const;

  // Bus side; all *_locked calls need the bus mutex.
  virtual size_t count_locked() const = 0;
  /// Publication number of the oldest queued message; UINT64_MAX when none is queued.
  virtual uint64_t oldest_seq_locked() const = 0;
  virtual void take_locked() = 0;     // moves the oldest message to the delivery slot
  virtual void discard_locked() = 0;  // empties the queue
  virtual void invoke() = 0;          // runs the callback on the delivery slot, no lock held

 protected:
  TopicEntry* topic_;
  std::weak_ptr<SubscriptionBase> self_;  // set by Bus::add
  size_t depth_;
  uint64_t dropped_ = 0;
  uint64_t delivered_ = 0;
  friend class Bus;
};

/// Process-wide bus. Publishing takes the bus mutex only to copy a message into the
/// subscribers' queues; callbacks run on the executor thread with no lock held.
class Bus {
 public:
  static Bus& instance();

  TopicEntry* topic(const std::string& name, std::type_index type);
  /// Starts delivering to a subscription. While its callback runs, the executor holds its own
  /// reference, so a subscription dropped meanwhile lives until the callback returns.
  void add(const std::shared_ptr<SubscriptionBase>& sub);
  /// Stops delivering to a subscription and discards its queue. As in rclcpp, it does not
  /// wait for a callback that is running right now.
  void remove(SubscriptionBase* sub);

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  uint64_t next_seq_locked() { return ++seq_; }
  void pushed_locked(bool replaced_one) {
    if (!replaced_one) ++pending_;
  }
  /// Wakes the executor for what was just queued; on a thread that holds its wake-ups
  /// (holdWakeups), once when it releases them instead.
  void notify();
  /// While held, the calling thread's publications queue their messages at once but wake
  /// the executor only when released: a simulation step that publishes several frames
  /// costs the executor one wake-up, not one per frame. Release returns true if it woke it.
  void holdWakeups();
  bool releaseWakeups();

  void start_executor();
  void stop_executor();
  /// Blocks until every message published so far has been delivered.
  void flush();

  struct TopicStats {
    std::string name;
    uint64_t published;
    uint64_t delivered;
    uint64_t dropped;
    size_t subscriptions;
  };
  std::vector<TopicStats> stats();

 private:
  Bus() = default;
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::map<std::string, std::unique_ptr<TopicEntry>> topics_;
  uint64_t seq_ = 0;
  size_t pending_ = 0;
  SubscriptionBase* in_flight_ = nullptr;
  bool stop_ = false;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_DETAIL_BUS_HPP_
