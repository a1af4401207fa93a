#include "log_queue.hh"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace dbwsim {
namespace io {

namespace {
constexpr size_t kBatch = 256;  // entries the writer takes out of the ring at once
// The writer looks for work this often, or when the ring is half full: not woken at every
// step, which on a busy machine would cost the executor a wake-up per step.
constexpr std::chrono::milliseconds kWriterPeriod{20};
}  // namespace

LogQueue::LogQueue(size_t capacity, bool wait_when_full, Writer write)
    : write_(std::move(write)),
      wait_(wait_when_full),
      ring_(std::max<size_t>(1, capacity), WhenFull::kRefuse) {
  thread_ = std::thread([this] { run(); });
}

LogQueue::~LogQueue() {
  stop();
}

bool LogQueue::push(double time, const std::string* channel, Log log,
                    const can_msgs::msg::Frame& frame) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ring_.full()) {
    if (!wait_ || stopping_) {
      ++lost_[static_cast<int>(log)];
      return false;
    }
    has_room_.wait(lock, [this] { return !ring_.full(); });
  }
  Entry& e = *ring_.pushSlot();
  e.time = time;
  e.channel = channel;
  e.log = log;
  e.frame = frame;
  if (ring_.size() == ring_.capacity() / 2) has_work_.notify_one();
  return true;
}

void LogQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  has_work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

uint64_t LogQueue::lost(Log log) const {
  std::lock_guard<std::mutex> lock(mu_);
  return lost_[static_cast<int>(log)];
}

void LogQueue::run() {
  pthread_setname_np(pthread_self(), "can-log-writer");
  std::vector<Entry> batch(kBatch);
  for (;;) {
    size_t n = 0;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (ring_.size() < kBatch && !stopping_) {
        has_work_.wait_for(lock, kWriterPeriod,
                           [this] { return ring_.size() >= ring_.capacity() / 2 || stopping_; });
      }
      if (ring_.empty()) {
        if (stopping_) return;  // everything written
        continue;
      }
      n = std::min(ring_.size(), kBatch);
      for (size_t i = 0; i < n; ++i) {
        std::swap(batch[i], ring_.front());
        ring_.pop();
      }
    }
    has_room_.notify_all();
    for (size_t i = 0; i < n; ++i) write_(batch[i]);
  }
}

}  // namespace io
}  // namespace dbwsim
