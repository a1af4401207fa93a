// The queue between the executor and the thread writing the CAN logs: a run that is not live
// waits for the writer and loses nothing, in order; a live run never waits and counts what
// did not fit.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_queue.hh"

namespace {

using dbwsim::io::LogQueue;

can_msgs::msg::Frame numbered(uint32_t i) {
  can_msgs::msg::Frame f;
  f.id = i;
  return f;
}

TEST(LogQueue, WaitingForTheWriterLosesNothingAndKeepsTheOrder) {
  const std::string rx = "rx", tx = "tx";
  std::vector<std::pair<std::string, uint32_t>> written;
  {
    LogQueue q(4, true, [&](const LogQueue::Entry& e) {
      written.emplace_back(*e.channel + (e.log == LogQueue::Log::Tx ? "/tx" : "/rx"), e.frame.id);
    });
    for (uint32_t i = 0; i < 5000; ++i)
      EXPECT_TRUE(q.push(i * 0.001, i % 2 ? &tx : &rx,
                         i % 2 ? LogQueue::Log::Tx : LogQueue::Log::Rx, numbered(i)));
    q.stop();
    EXPECT_EQ(q.lost(LogQueue::Log::Rx) + q.lost(LogQueue::Log::Tx), 0u);
  }
  ASSERT_EQ(written.size(), 5000u);
  for (uint32_t i = 0; i < 5000; ++i) {
    EXPECT_EQ(written[i].second, i);
    EXPECT_EQ(written[i].first, i % 2 ? "tx/tx" : "rx/rx");
  }
}

TEST(LogQueue, NotWaitingCountsWhatDidNotFitPerLog) {
  const std::string ch = "mkz";
  std::mutex gate;
  gate.lock();  // the writer is stuck on the first entry
  std::atomic<int> written{0};
  LogQueue q(8, false, [&](const LogQueue::Entry&) {
    std::lock_guard<std::mutex> hold(gate);
    ++written;
  });
  size_t accepted = 0;  // a push that waited would never return: the writer is stuck
  for (uint32_t i = 0; i < 100; ++i)
    accepted += q.push(0.0, &ch, i < 50 ? LogQueue::Log::Rx : LogQueue::Log::Tx, numbered(i));
  // The ring (8) and at most the batch the writer took before it stuck.
  EXPECT_GE(accepted, 8u);
  EXPECT_EQ(q.lost(LogQueue::Log::Rx) + q.lost(LogQueue::Log::Tx), 100 - accepted);
  EXPECT_GT(q.lost(LogQueue::Log::Tx), 0u);
  gate.unlock();
  q.stop();
  EXPECT_EQ(static_cast<size_t>(written.load()), accepted);
}

}  // namespace
