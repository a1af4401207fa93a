#ifndef DBWSIM_TESTS_SIM_NET_CLIENTS_HH_
#define DBWSIM_TESTS_SIM_NET_CLIENTS_HH_

// Plain TCP clients of the socketcand server for the tests: a blocking connection with
// time-outs, and a raw-mode reader that collects frame lines on a thread of its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbwsim_test {

using Clock = std::chrono::steady_clock;

/// A blocking TCP client with time-outs.
class Conn {
 public:
  explicit Conn(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Conn() { close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  bool connected() const { return connected_; }
  /// Drops the connection with a reset, as a crashing client would (and without the
  /// TIME_WAIT that slows a burst of orderly closes down on loopback).
  void reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  /// Reads until `text` has arrived (true) or the peer closed or 5 s passed (false).
  bool readUntil(const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (got_.find(text) == std::string::npos) {
      if (!readSome(end)) return false;
    }
    return true;
  }
  /// Reads until the peer closes (true) or 5 s pass (false).
  bool readToEnd() {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!eof_) {
      if (!readSome(end)) return eof_;
    }
    return true;
  }
  const std::string& got() const { return got_; }
  int fd() const { return fd_; }

 private:
  bool readSome(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string got_;
};

/// "ID DATA" of a frame (id as three hex digits, data as hex pairs), as a reader records a
/// frame line and as a test records a published frame.
inline std::string key(uint32_t id, const uint8_t* data, size_t len) {
  char buf[40];
  int n = std::snprintf(buf, sizeof(buf), "%03X ", id);
  for (size_t i = 0; i < len; ++i) n += std::snprintf(buf + n, sizeof(buf) - n, "%02X", data[i]);
  return std::string(buf, static_cast<size_t>(n));
}

/// Opens a channel in raw mode and reads its frame lines on its own thread, as fast as they
/// come, each recorded as key() would write it.
class FrameReader {
 public:
  FrameReader(uint16_t port, const std::string& channel) : conn_(port) {
    EXPECT_TRUE(conn_.readUntil("< hi >"));
    conn_.send("< open " + channel + " >");
    EXPECT_TRUE(conn_.readUntil("< hi >< ok >"));
    conn_.send("< rawmode >");
    EXPECT_TRUE(conn_.readUntil("< hi >< ok >< ok >"));
    thread_ = std::thread([this] { run(); });
  }
  ~FrameReader() {
    stop_ = true;
    thread_.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
  }
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  /// Waits up to 5 s until at least n frames arrived.
  bool waitFor(size_t n) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (count() < n && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count() >= n;
  }

 private:
  void run() {
    std::string pending;
    char buf[8192];
    while (!stop_) {
      pollfd p{conn_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(conn_.fd(), buf, sizeof(buf), 0);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        // "< frame ID SECS.USECS DATA >"
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        char id[16] = "", stamp[32] = "", data[32] = "";
        if (std::sscanf(line.c_str(), "< frame %15s %31s %31s >", id, stamp, data) < 2) continue;
        if (data[0] == '>') data[0] = '\0';
        std::lock_guard<std::mutex> lock(mu_);
        frames_.push_back(std::string(id) + " " + data);
      }
    }
  }
  Conn conn_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> frames_;
  std::thread thread_;
};

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SIM_NET_CLIENTS_HH_
