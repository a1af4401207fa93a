#include <limits>
#include <rclcpp/detail/bus.hpp>
#include <stdexcept>

namespace rclcpp {
namespace detail {

uint64_t SubscriptionBase::dropped() const {
  auto lock = Bus::instance().lock();
  return dropped_;
}

uint64_t SubscriptionBase::delivered() const {
  auto lock = Bus::instance().lock();
  return delivered_;
}

Bus& Bus::instance() {
  // Never destroyed: subscriptions held by static objects may outlive every other static.
  static Bus* bus = new Bus();
  return *bus;
}

TopicEntry* Bus::topic(const std::string& name, std::type_index type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = topics_.find(name);
  if (it == topics_.end()) {
    it = topics_.emplace(name, std::make_unique<TopicEntry>(name, type)).first;
  } else if (it->second->type != type) {
    throw std::runtime_error("topic '" + name + "' already carries another message type");
  }
  return it->second.get();
}

void Bus::add(const std::shared_ptr<SubscriptionBase>& sub) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sub->self_ = sub;
    sub->topic_->subscriptions.push_back(sub.get());
  }
  start_executor();
}

void Bus::remove(SubscriptionBase* sub) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto& subs = sub->topic_->subscriptions;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if (*it == sub) {
      subs.erase(it);
      break;
    }
  }
  pending_ -= sub->count_locked();
  sub->discard_locked();
  idle_.notify_all();
}

namespace {
// The calling thread's hold on executor wake-ups, and whether it has one pending. Read on
// every step: the initial-exec model makes that a plain load, not a call.
__attribute__((tls_model("initial-exec"))) thread_local bool t_holding = false;
__attribute__((tls_model("initial-exec"))) thread_local bool t_wake_pending = false;
}  // namespace

void Bus::notify() {
  if (t_holding) {
    t_wake_pending = true;
    return;
  }
  work_.notify_one();
}

void Bus::holdWakeups() {
  t_holding = true;
}

bool Bus::releaseWakeups() {
  t_holding = false;
  if (!t_wake_pending) return false;
  t_wake_pending = false;
  work_.notify_one();
  return true;
}

void Bus::start_executor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void Bus::stop_executor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  idle_.notify_all();
}

void Bus::flush() {
  // A wake-up this thread still holds would leave the executor asleep while we wait for it.
  if (t_wake_pending) {
    t_wake_pending = false;
    work_.notify_one();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || std::this_thread::get_id() == thread_.get_id()) return;
  idle_.wait(lock, [&] { return (pending_ == 0 && in_flight_ == nullptr) || stop_; });
}

void Bus::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || pending_ > 0; });
    if (stop_) break;
    // Deliver in publication order across all topics.
    SubscriptionBase* next = nullptr;
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    for (auto& entry : topics_) {
      for (SubscriptionBase* sub : entry.second->subscriptions) {
        const uint64_t s = sub->oldest_seq_locked();
        if (s < oldest) {
          oldest = s;
          next = sub;
        }
      }
    }
    if (!next) {  // counts out of step; cannot happen, but never spin
      pending_ = 0;
      idle_.notify_all();
      continue;
    }
    // The executor's own reference. A subscription whose last owner is letting go right now
    // is about to remove itself; let it.
    std::shared_ptr<SubscriptionBase> held = next->self_.lock();
    if (!held) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      continue;
    }
    next->take_locked();
    --pending_;
    in_flight_ = next;
    lock.unlock();
    next->invoke();
    held.reset();  // may destroy the subscription, which takes the lock to remove itself
    lock.lock();
    in_flight_ = nullptr;
    idle_.notify_all();
  }
}

std::vector<Bus::TopicStats> Bus::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TopicStats> out;
  for (auto& entry : topics_) {
    TopicStats s{entry.first, entry.second->published, 0, 0, entry.second->subscriptions.size()};
    for (SubscriptionBase* sub : entry.second->subscriptions) {
      s.delivered += sub->delivered_;
      s.dropped += sub->dropped_;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace detail
}  // namespace rclcpp
