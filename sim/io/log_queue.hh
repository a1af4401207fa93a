#ifndef DBWSIM_SIM_IO_LOG_QUEUE_HH_
#define DBWSIM_SIM_IO_LOG_QUEUE_HH_

// CAN frames on their way into the candump logs of a run, written by a thread of its own, so
// that the executor (and the step that waits for it) never waits for formatting or the disk.
//
//   LogQueue q(capacity, wait_when_full, [&](const LogQueue::Entry& e) { writer.write(...); });
//   q.push(time, &channel, LogQueue::Log::Rx, frame);   // executor thread, in delivery order
//   q.stop();                                            // everything pushed is written
//
// The queue is a ring of `capacity` entries allocated once. When it is full, push() waits for
// room if wait_when_full (a run not paced to the wall clock: nothing is lost and the output
// stays byte-identical), and otherwise drops the entry and counts it as lost (a live run: the
// step goes on, the recording is then incomplete and the run says so).

#include <can_msgs/msg/frame.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <dbwsim/ring.hh>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbwsim {
namespace io {

class LogQueue {
 public:
  enum class Log { Rx = 0, Tx = 1 };
  struct Entry {
    double time = 0.0;
    const std::string* channel = nullptr;
    Log log = Log::Rx;
    can_msgs::msg::Frame frame;
  };
  using Writer = std::function<void(const Entry&)>;

  /// Starts the writer thread, which calls `write` for each entry in the order pushed.
  LogQueue(size_t capacity, bool wait_when_full, Writer write);
  ~LogQueue();  ///< stop()
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  /// Queues one frame for a log; false when the queue was full and the frame is lost.
  /// `channel` must outlive the queue.
  bool push(double time, const std::string* channel, Log log, const can_msgs::msg::Frame& frame);
  /// Writes everything queued and joins the writer thread. Idempotent.
  void stop();
  /// Frames lost so far on `log` because the queue was full.
  uint64_t lost(Log log) const;

 private:
  void run();

  Writer write_;
  const bool wait_;
  mutable std::mutex mu_;
  std::condition_variable has_work_, has_room_;
  Ring<Entry> ring_;  // refuses when full: push() waits or counts the loss
  bool stopping_ = false;
  uint64_t lost_[2] = {0, 0};
  std::thread thread_;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_LOG_QUEUE_HH_
