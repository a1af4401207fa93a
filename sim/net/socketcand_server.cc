/*
 * Serves the socketcand protocol over TCP for each vehicle's CAN topics, bridging clients and ROS
 * 2 across three threads. A network thread in run() polls the listening socket, an eventfd and
 * every client. It reads commands into handle() and writes answers and frame lines through
 * writeTo(). Client frames go into the channel's Intake, which beforeStep() drains on the
 * simulation thread and publishes to can_tx, while the executor thread's onRx() copies each can_rx
 * frame into the ring of every streaming client and wakes the poll. mu guards what more than one
 * thread touches: the client list, the streaming lists, the rings and the finished summaries.
 */
#include "socketcand_server.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <can_msgs/msg/frame.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dbwsim/ring.hh>
#include <deque>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <thread>

#include "names.hh"
#include "socketcand_protocol.hh"

namespace dbwsim {
namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Work for one peer in one turn of the network thread: one read, two chunks written.
constexpr size_t kReadBytes = 4096;
constexpr size_t kWriteChunk = 16 * 1024;
constexpr int kWriteChunksPerTurn = 2;
// Caps both the summaries kept for clients that left and the list clients() returns.
constexpr size_t kMaxKeptSummaries = 1000;
constexpr size_t kRxDepth = 10000;

std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

struct OutFrame {
  WireFrame frame;
  int64_t sec = 0;
  uint32_t usec = 0;
};

}  // namespace

ServerOptions parseEndpoint(const std::string& text) {
  ServerOptions o;
  std::string port = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    o.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (o.host == "localhost") o.host = "127.0.0.1";
    in_addr addr;
    if (::inet_pton(AF_INET, o.host.c_str(), &addr) != 1) {
      throw std::invalid_argument("\"" + o.host + "\" is not an IPv4 address (use e.g. 127.0.0.1)");
    }
  }
  // The five-digit limit is checked before std::stoul, so stoul cannot overflow; "70000" passes it
  // and is then refused by the 65535 check. Port 0 passes, lets the kernel choose, and the
  // constructor reads the chosen port back.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
    throw std::invalid_argument("\"" + port + "\" is not a port number (0 to 65535)");
  }
  o.port = static_cast<uint16_t>(std::stoul(port));
  return o;
}

struct SocketcandServer::Impl {
  struct Client {
    uint64_t seq = 0;  // connection order
    int fd = -1;
    std::string peer;
    int channel = -1;  // written by the network thread under mu
    bool rawmode = false;
    bool gone = false;  // written by the network thread under mu
    CommandReader reader;
    int malformed_row = 0;
    std::string out;  // bytes being written; network thread only
    size_t out_off = 0;
    Clock::time_point stream_from;
    Clock::time_point connected_at;
    Clock::time_point last_active;  // last byte received, or (raw mode) frames taken
    int producer = -1;              // its queue in the channel's intake
    // Its intake queue was full at this count of the intake's takes(): it is not read again
    // until a step has taken from the queue, so that a flood costs one read per step.
    uint64_t full_at = 0;
    bool full = false;
    std::atomic<uint64_t> frames_in{0}, frames_out{0}, errors{0}, over_limit{0};
    // Guarded by mu.
    dbwsim::Ring<OutFrame> ring{0, dbwsim::WhenFull::kDropOldest};
    // Frames onRx() discarded from this client's full ring; guarded by mu like the ring.
    uint64_t dropped = 0;

    // Bytes of out not yet sent; out_off only grows until writeTo() finds nothing pending and
    // resets both.
    size_t pending() const { return out.size() - out_off; }
  };

  struct Channel {
    ChannelSpec def;
    rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr pub;
    rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr sub;
    std::vector<Client*> streaming;  // guarded by mu
    std::unique_ptr<Intake> intake;  // client frames waiting for the simulation thread
    std::vector<WireFrame> drain;    // simulation thread only
  };

  ServerOptions opt;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t bound_port = 0;
  rclcpp::Node::SharedPtr node;
  rclcpp::Clock::SharedPtr clock;  // simulation time
  std::vector<std::unique_ptr<Channel>> channels;
  std::vector<std::unique_ptr<Client>> clients;  // network thread; list guarded by mu
  // Connections accepted but not yet greeted, while the server is full; network thread only.
  struct Waiting {
    int fd = -1;
    sockaddr_in addr{};
    Clock::time_point since;
  };
  std::deque<Waiting> waiting;
  std::vector<std::pair<uint64_t, ClientSummary>> finished;  // guarded by mu
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> wake_pending{false};
  bool stopped = false;

  mutable std::mutex mu;
  std::atomic<uint64_t> accepted{0}, refused{0}, evicted{0}, timed_out{0}, disconnected{0},
      errors{0}, frames_in{0}, dropped{0}, over_limit{0};
  Clock::time_point accept_paused_until;

  // wake_pending folds many wakes into one eventfd write until run() reads the eventfd and clears
  // the flag, so a burst of frames costs one write.
  void wake() {
    if (!wake_pending.exchange(true)) {
      const uint64_t one = 1;
      ssize_t r = ::write(wake_fd, &one, sizeof(one));
      (void)r;
    }
  }

  // Executor thread: a frame the vehicle published, queued for each streaming client.
  void onRx(Channel& ch, const can_msgs::msg::Frame& msg) {
    OutFrame of;
    of.frame.id = msg.id;
    of.frame.extended = msg.is_extended;
    of.frame.len = std::min<uint8_t>(msg.dlc, 8);
    of.frame.data = msg.data;
    // Stamped with the simulation time it reaches the clients at, not its header stamp: a
    // report may carry the time of the measurement it holds, and clients want them in order.
    const int64_t ns = clock->now().nanoseconds();
    // Example: 1234567890123 ns gives sec 1234 and usec 567890.
    of.sec = ns / 1000000000LL;
    of.usec = static_cast<uint32_t>(ns % 1000000000LL / 1000);
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (Client* c : ch.streaming) {
        if (c->ring.full()) {  // the oldest goes
          ++c->dropped;
          dropped.fetch_add(1, std::memory_order_relaxed);
        }
        // Every streaming client is pushed to under mu; because drop() removes a client from
        // streaming under the same lock, onRx() never reaches a closed client.
        c->ring.push(of);
        queued = true;
      }
    }
    // The wake comes after the lock is released, and only when at least one client got the frame.
    if (queued) wake();
  }

  ClientSummary summaryOf(const Client& c, const std::string& end) const {
    ClientSummary s;
    s.peer = c.peer;
    // Both callers hold mu, which guards channel and the drop count read here.
    s.channel = c.channel >= 0 ? channels[c.channel]->def.name : std::string();
    s.frames_in = c.frames_in.load();
    s.frames_out = c.frames_out.load();
    s.errors = c.errors.load();
    s.over_limit = c.over_limit.load();
    s.dropped = c.dropped;
    s.end = end;
    return s;
  }

  // Best effort: a short answer to a socket about to close.
  static void sendNow(int fd, const std::string& text) {
    ssize_t r = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
  }

  enum class Why {
    Left,     // it closed, or the server stops
    Bad,      // bad input: told why, counted as disconnected
    Limited,  // timed out or evicted: told why, counted by the caller
  };

  void drop(Client& c, const std::string& reason, Why why) {
    if (c.gone) return;
    // Pending answers go out together with the error in one non-blocking send; a client that left
    // on its own (Left) is sent nothing.
    if (why != Why::Left) {  // the answers so far, then why it goes
      sendNow(c.fd, c.out.substr(c.out_off) + "< error " + reason + " >\n");
      if (why == Why::Bad) disconnected.fetch_add(1, std::memory_order_relaxed);
    }
    ::close(c.fd);
    c.fd = -1;
    // Closing the producer still lets its queued frames reach the vehicle; the intake slot frees
    // only after take() drains them.
    if (c.producer >= 0) channels[c.channel]->intake->close(c.producer);  // its frames still go
    c.producer = -1;
    std::lock_guard<std::mutex> lock(mu);
    c.gone = true;  // written under mu: clients() reads it
    if (c.channel >= 0) {
      auto& s = channels[c.channel]->streaming;
      s.erase(std::remove(s.begin(), s.end(), &c), s.end());
      // Only clients that opened a channel get a summary, and at most kMaxKeptSummaries are kept.
      if (finished.size() < kMaxKeptSummaries)
        finished.emplace_back(c.seq,
                              summaryOf(c, why == Why::Left ? reason : "disconnected: " + reason));
    }
  }

  void answer(Client& c, const char* text) {
    c.out += text;
    // Before rawmode, answers carry no newline; in raw mode each answer ends its line like a frame
    // line does.
    if (c.rawmode) c.out += '\n';
  }

  void malformed(Client& c, const char* problem) {
    c.errors.fetch_add(1, std::memory_order_relaxed);
    errors.fetch_add(1, std::memory_order_relaxed);
    c.out += "< error ";
    c.out += problem;
    c.out += c.rawmode ? " >\n" : " >";
    // Any valid command resets malformed_row. With max_malformed_in_a_row 3, the fourth error in a
    // row is answered and then the client is dropped.
    if (++c.malformed_row > opt.max_malformed_in_a_row) {
      drop(c,
           "more than " + std::to_string(opt.max_malformed_in_a_row) +
               " malformed commands in a row",
           Why::Bad);
    }
  }

  void handle(Client& c, std::string_view text) {
    const Command cmd = parseCommand(text);
    switch (cmd.type) {
      case Command::Type::Invalid:
        return malformed(c, cmd.problem);
      case Command::Type::Echo:
        c.malformed_row = 0;
        return answer(c, "< echo >");
      case Command::Type::Open: {
        if (c.channel >= 0) return malformed(c, "a channel is open already");
        // A namespace as ROS writes it ("/mkz") names the same channel as "mkz".
        const std::string wanted = dbwsim::io::channelForNamespace(std::string(cmd.channel));
        for (size_t i = 0; i < channels.size(); ++i) {
          if (channels[i]->def.name == wanted) {
            // The producer handle is taken before the channel is recorded, so a refused open
            // leaves the client without a channel and free to try again.
            c.producer = channels[i]->intake->open();
            if (c.producer < 0) return malformed(c, "too many clients on this channel");
            std::lock_guard<std::mutex> lock(mu);  // clients() reads it
            c.channel = static_cast<int>(i);
            c.malformed_row = 0;
            return answer(c, "< ok >");
          }
        }
        std::string known;
        for (const auto& ch : channels) known += (known.empty() ? "" : ", ") + ch->def.name;
        return malformed(c, ("no such channel (channels: " + known + ")").c_str());
      }
      case Command::Type::Rawmode:
        if (c.channel < 0) return malformed(c, "open a channel first");
        c.malformed_row = 0;
        if (!c.rawmode) {
          // The ok is queued before rawmode is set, so it is written without a newline; a repeated
          // rawmode gets "< ok >" with one.
          answer(c, "< ok >");
          c.rawmode = true;
          // Frames are queued from now on but not written until stream_from, and run() shortens
          // its poll timeout to wake at that moment.
          c.stream_from = Clock::now() + opt.stream_delay;
          std::lock_guard<std::mutex> lock(mu);
          channels[c.channel]->streaming.push_back(&c);
          return;
        }
        return answer(c, "< ok >");
      case Command::Type::Send: {
        if (c.channel < 0) return malformed(c, "open a channel first");
        c.malformed_row = 0;
        Intake& intake = *channels[c.channel]->intake;
        if (intake.push(c.producer, cmd.frame)) {
          c.frames_in.fetch_add(1, std::memory_order_relaxed);
        } else {  // more than its share of the steps: dropped, counted, not answered
          // full_at records takes() only at the first refusal. run() then stops polling this
          // client for input until the intake's takes() differs, that is until a step has drained
          // queues.
          if (!c.full) c.full_at = intake.takes();
          c.full = true;
          c.over_limit.fetch_add(1, std::memory_order_relaxed);
          over_limit.fetch_add(1, std::memory_order_relaxed);
        }
        return;
      }
    }
  }

  // One read of at most kReadBytes, and never past the bound of bytes without '>'.
  void readFrom(Client& c, Clock::time_point now) {
    char buf[kReadBytes];
    // Example: with 65530 bytes since the last '>', room is 65536 + 1 - 65530 = 7, just enough to
    // pass the bound and make the reader report Fatal. The min keeps room at 1 or more.
    const size_t room =
        kMaxUnterminatedBytes + 1 - std::min(c.reader.unterminated(), kMaxUnterminatedBytes);
    const ssize_t n = ::recv(c.fd, buf, std::min(sizeof(buf), room), MSG_DONTWAIT);
    // recv returning 0 means the peer closed its side.
    if (n == 0) return drop(c, "closed", Why::Left);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      return drop(c, "closed (" + std::string(std::strerror(errno)) + ")", Why::Left);
    }
    c.last_active = now;
    size_t off = 0;
    // Stops early when handle() or malformed() has dropped the client; the rest of this read is
    // discarded.
    while (off < static_cast<size_t>(n) && !c.gone) {
      CommandReader::Event ev;
      off += c.reader.consume(buf + off, static_cast<size_t>(n) - off, ev);
      switch (ev.kind) {
        case CommandReader::Kind::None:
          break;
        case CommandReader::Kind::Command:
          handle(c, ev.text);
          break;
        case CommandReader::Kind::Error:
          malformed(c, ev.problem);
          break;
        case CommandReader::Kind::Fatal:
          return drop(c, ev.problem, Why::Bad);
      }
    }
    // Answers piling up beyond max_unanswered_bytes mean the peer is not reading, so it is dropped
    // rather than letting the buffer grow.
    if (!c.gone && c.pending() > opt.max_unanswered_bytes)
      drop(c, "does not read its answers", Why::Bad);
  }

  // Writes what is pending, refilling from the client's frame queue while the socket takes it,
  // at most kWriteChunksPerTurn chunks.
  void writeTo(Client& c, Clock::time_point now) {
    for (int chunks = 0; !c.gone;) {
      if (c.pending() == 0) {
        c.out.clear();
        c.out_off = 0;
        if (!c.rawmode || now < c.stream_from) return;
        // chunks counts refills, and the third refill in a turn returns, so at most two chunks of
        // frames are formatted per turn; answers already pending are sent without counting.
        if (chunks++ == kWriteChunksPerTurn) return;
        char line[kMaxFrameLine];
        size_t taken = 0;
        std::lock_guard<std::mutex> lock(mu);
        // The loop stops unless one more longest line fits, so out stays under kWriteChunk, within
        // what greet() reserved.
        while (!c.ring.empty() && c.out.size() + kMaxFrameLine <= kWriteChunk) {
          const OutFrame& f = c.ring.front();
          c.out.append(line, formatFrame(f.frame, f.sec, f.usec, line));
          c.ring.pop();
          ++taken;
        }
        c.frames_out.fetch_add(taken, std::memory_order_relaxed);
        if (taken == 0) {
          c.last_active = now;  // it keeps up
          return;
        }
      }
      // The refill's lock on mu ended with its block, so the send runs unlocked.
      const ssize_t n =
          ::send(c.fd, c.out.data() + c.out_off, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return drop(c, "closed (" + std::string(std::strerror(errno)) + ")", Why::Left);
      }
      c.out_off += static_cast<size_t>(n);
      // Only raw clients count written bytes as activity; the others stay active by sending.
      if (c.rawmode && n > 0) c.last_active = now;
    }
  }

  size_t activeClients() const {
    size_t n = 0;
    for (const auto& c : clients) n += c->gone ? 0 : 1;
    return n;
  }

  // Notices the clients that have hung up without waiting for the next poll round, so that
  // connections opened and dropped in a burst do not hold places.
  void reapClosed(Clock::time_point now) {
    for (auto& c : clients) {
      // Full clients are skipped so a flooding client is not read more than once per step.
      if (c->gone || c->full) continue;
      pollfd p{c->fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) readFrom(*c, now);
    }
  }

  // The oldest connection that has not opened a channel, or null.
  Client* evictable(Clock::time_point now) {
    for (auto& c : clients)  // in connection order
      if (!c->gone && c->channel < 0 && now - c->connected_at >= opt.evict_after) return c.get();
    return nullptr;
  }

  // Closes the connections that opened no channel in time, and the idle ones.
  void expire(Clock::time_point now) {
    for (auto& cp : clients) {
      Client& c = *cp;
      if (c.gone) continue;
      // handshake_timeout applies only while no channel is open; the idle check uses idle_timeout,
      // and a value of 0 turns it off.
      if (c.channel < 0 && now - c.connected_at >= opt.handshake_timeout) {
        timed_out.fetch_add(1, std::memory_order_relaxed);
        drop(c, "no channel opened within " + millisText(opt.handshake_timeout), Why::Limited);
      } else if (opt.idle_timeout.count() > 0 && now - c.last_active >= opt.idle_timeout) {
        timed_out.fetch_add(1, std::memory_order_relaxed);
        drop(c, "idle for " + millisText(opt.idle_timeout), Why::Limited);
      }
    }
  }

  // Milliseconds until the next expire() has something to do (at least 1), or -1.
  int nextExpiry(Clock::time_point now) const {
    Clock::time_point soonest = Clock::time_point::max();
    for (const auto& c : clients) {
      if (c->gone) continue;
      if (c->channel < 0) soonest = std::min(soonest, c->connected_at + opt.handshake_timeout);
      if (opt.idle_timeout.count() > 0)
        soonest = std::min(soonest, c->last_active + opt.idle_timeout);
    }
    if (soonest == Clock::time_point::max()) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
    // The extra millisecond makes poll wake just after the deadline rather than just before it. A
    // deadline already passed gives 1, and waits are capped at 60 s.
    return static_cast<int>(std::clamp<int64_t>(ms + 1, 1, 60000));
  }

  static std::string millisText(std::chrono::milliseconds ms) {
    char buf[32];
    // Example: 1500 ms prints "1.5 s".
    std::snprintf(buf, sizeof(buf), "%g s", static_cast<double>(ms.count()) / 1000.0);
    return buf;
  }

  // Takes new connections off the listening socket and admits them; those without a place
  // wait (unanswered).
  void acceptSome(Clock::time_point now) {
    for (size_t k = 0; k < opt.accept_batch; ++k) {
      Waiting w;
      socklen_t len = sizeof(w.addr);
      w.fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&w.addr), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (w.fd < 0) {
        // When out of descriptors or memory, accepting pauses for 100 ms: run() leaves the
        // listening socket out of poll and wakes again then.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
        return;
      }
      w.since = now;
      waiting.push_back(w);
      admit(now);
      // Up to max_clients connections may wait; the newest one beyond that is refused at once.
      if (waiting.size() > opt.max_clients) {  // no place, and the waiting room is full
        refuse(waiting.back().fd);
        waiting.pop_back();
      }
    }
  }

  void refuse(int fd) {
    sendNow(fd, "< error too many clients >\n");
    ::close(fd);
    refused.fetch_add(1, std::memory_order_relaxed);
  }

  // Greets the waiting connections, oldest first, while there is a place, making one by
  // evicting when it can. One that cannot get a place within the handshake deadline is
  // refused.
  void admit(Clock::time_point now) {
    while (!waiting.empty()) {
      // Hung-up clients are noticed first, so eviction only happens when the places are really
      // taken.
      if (activeClients() >= opt.max_clients) reapClosed(now);
      if (activeClients() >= opt.max_clients) {
        Client* old = evictable(now);
        // With nobody to evict, the rest keep waiting, oldest first.
        if (!old) break;
        evicted.fetch_add(1, std::memory_order_relaxed);
        drop(*old, "server full: the oldest connection without a channel is closed", Why::Limited);
      }
      greet(waiting.front(), now);
      waiting.pop_front();
    }
    // Waiting connections past the handshake deadline are refused. The loop stops at the first
    // younger one because waiting is in arrival order.
    while (!waiting.empty() && now - waiting.front().since >= opt.handshake_timeout) {
      refuse(waiting.front().fd);
      waiting.pop_front();
    }
  }

  void greet(const Waiting& w, Clock::time_point now) {
    accepted.fetch_add(1, std::memory_order_relaxed);
    const int one = 1;
    ::setsockopt(w.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(w.fd, SOL_SOCKET, SO_SNDBUF, &opt.send_buffer_bytes,
                 sizeof(opt.send_buffer_bytes));
    auto c = std::make_unique<Client>();
    // accepted has just been incremented by this thread, its only writer, so seq numbers follow
    // the order of greeting starting at 1.
    c->seq = accepted.load();
    c->fd = w.fd;
    c->connected_at = c->last_active = now;
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &w.addr.sin_addr, ip, sizeof(ip));
    c->peer = std::string(ip) + ":" + std::to_string(ntohs(w.addr.sin_port));
    // The ring holds at least one frame, even when client_queue_frames is 0.
    c->ring.resize(std::max<size_t>(1, opt.client_queue_frames));
    c->out.reserve(kWriteChunk + kMaxFrameLine);
    // The greeting is the first pending text and is sent by the next writeTo().
    c->out = "< hi >";
    std::lock_guard<std::mutex> lock(mu);
    clients.push_back(std::move(c));
  }

  void run() {
    // Signals go to the simulation thread, which ends the run.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_setname_np(pthread_self(), "socketcand");

    std::vector<pollfd> fds;
    std::vector<Client*> polled;
    while (!stopping.load()) {
      const Clock::time_point now = Clock::now();
      fds.clear();
      polled.clear();
      // Index 0 is the eventfd and index 1 the listening socket (-1 while accepting is paused,
      // which poll ignores). Clients start at index 2, matching polled.
      fds.push_back({wake_fd, POLLIN, 0});
      const bool accepting = now >= accept_paused_until;
      fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
      int timeout_ms = -1;
      // soonest keeps the smallest wanted timeout, at least 1 ms; -1 means wait for events only.
      auto soonest = [&timeout_ms](int ms) {
        if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = std::max(ms, 1);
      };
      if (!accepting) soonest(100);
      const int expiry = nextExpiry(now);
      if (expiry > 0) soonest(expiry);
      if (!waiting.empty()) soonest(20);  // a place may free up: an eviction, a deadline
      for (auto& cp : clients) {
        Client& c = *cp;
        if (c.gone) continue;
        // A full client is polled for input again once the intake has run a take() since its
        // refusal.
        if (c.full && channels[c.channel]->intake->takes() != c.full_at) c.full = false;
        short events = 0;
        if (!c.full) {
          events |= POLLIN;
        } else {
          soonest(1);  // the next step makes room
        }
        if (c.pending() > 0) events |= POLLOUT;
        if (c.rawmode && now < c.stream_from) {
          soonest(static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(c.stream_from - now).count() +
              1));
        }
        fds.push_back({c.fd, events, 0});
        polled.push_back(&c);
      }
      const int r = ::poll(fds.data(), fds.size(), timeout_ms);
      // EINTR just repeats the turn; any other poll failure ends the thread.
      if (r < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        ssize_t n = ::read(wake_fd, &v, sizeof(v));
        (void)n;
        // The flag is cleared after the read, so the next onRx() writes the eventfd again.
        wake_pending.store(false);
      }
      if (stopping.load()) break;
      for (size_t i = 0; i < polled.size(); ++i) {
        Client& c = *polled[i];
        // Offset 2 skips the eventfd and listening entries.
        const short re = fds[i + 2].revents;
        if (re & (POLLIN | POLLHUP | POLLERR)) readFrom(c, now);
      }
      const Clock::time_point after = Clock::now();
      // Every client gets a write turn, not only those with POLLOUT, because writeTo() also
      // refills from the frame ring.
      for (auto& cp : clients) writeTo(*cp, after);
      expire(after);
      if (fds[1].revents & POLLIN) acceptSome(after);
      admit(after);
      // Forget the clients that are gone.
      std::lock_guard<std::mutex> lock(mu);
      // drop() already removed gone clients from streaming, so erasing them here leaves no pointer
      // to them in onRx()'s lists.
      clients.erase(std::remove_if(clients.begin(), clients.end(),
                                   [](const std::unique_ptr<Client>& c) { return c->gone; }),
                    clients.end());
    }
  }
};

SocketcandServer::SocketcandServer(const ServerOptions& options,
                                   const std::vector<ChannelSpec>& channels)
    : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.opt = options;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  // A bad host throws before any socket exists.
  if (::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("\"" + options.host + "\" is not an IPv4 address");
  const std::string where = options.host + ":" + std::to_string(options.port);
  im.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (im.listen_fd < 0) throw std::runtime_error(errnoText("socket"));
  const int one = 1;
  ::setsockopt(im.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (::bind(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(im.listen_fd, SOMAXCONN) != 0) {
    const std::string msg = errnoText(("cannot listen on " + where).c_str());
    ::close(im.listen_fd);
    throw std::runtime_error(msg);
  }
  // getsockname reads back the port the kernel chose when options.port is 0.
  socklen_t len = sizeof(addr);
  ::getsockname(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  im.bound_port = ntohs(addr.sin_port);
  im.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  im.node = std::make_shared<rclcpp::Node>("dbwsim_socketcand");
  im.clock = im.node->get_clock();
  for (const ChannelSpec& def : channels) {
    auto ch = std::make_unique<Impl::Channel>();
    ch->def = def;
    IntakeLimits limits = options.intake;
    // Each client can hold one producer slot, so the intake gets at least as many slots as
    // max_clients.
    limits.max_producers = std::max(limits.max_producers, options.max_clients);
    ch->intake = std::make_unique<Intake>(limits);
    // drain is sized to take()'s rule of per_vehicle_step frames, so beforeStep() never resizes
    // it.
    ch->drain.resize(ch->intake->limits().per_vehicle_step);
    ch->pub = im.node->create_publisher<can_msgs::msg::Frame>(
        io::topicInNamespace(def.ns, "can_bus_dbw/can_tx"), rclcpp::QoS(1000));
    // The Channel lives in a unique_ptr, so this raw pointer stays valid as long as im.channels
    // holds it.
    Impl::Channel* raw = ch.get();
    ch->sub = im.node->create_subscription<can_msgs::msg::Frame>(
        io::topicInNamespace(def.ns, "can_bus_dbw/can_rx"), rclcpp::QoS(kRxDepth),
        [&im, raw](const can_msgs::msg::Frame& f) { im.onRx(*raw, f); });
    im.channels.push_back(std::move(ch));
  }
  // The thread starts last, once every channel, its intake and the eventfd exist.
  im.thread = std::thread([&im] { im.run(); });
}

SocketcandServer::~SocketcandServer() {
  // stop() runs first because it joins the thread that polls wake_fd.
  stop();
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

uint16_t SocketcandServer::port() const {
  return impl_->bound_port;
}

std::string SocketcandServer::address() const {
  return impl_->opt.host + ":" + std::to_string(impl_->bound_port);
}

// Runs on the simulation thread before each step. Each frame drained from a channel's intake is
// stamped with the step time t, not the time it arrived, and the return value says whether any
// channel published.
bool SocketcandServer::beforeStep(const gazebo::common::Time& t) {
  Impl& im = *impl_;
  bool published = false;
  for (auto& chp : im.channels) {
    Impl::Channel& ch = *chp;
    const size_t n = ch.intake->take(ch.drain.data());
    for (size_t i = 0; i < n; ++i) {
      const WireFrame& w = ch.drain[i];
      can_msgs::msg::Frame f;
      f.header.stamp.sec = t.sec;
      f.header.stamp.nanosec = static_cast<uint32_t>(t.nsec);
      f.id = w.id;
      f.is_extended = w.extended;
      f.dlc = w.len;
      f.data = w.data;
      ch.pub->publish(f);
    }
    if (n > 0) {
      published = true;
      im.frames_in.fetch_add(n, std::memory_order_relaxed);
    }
  }
  return published;
}

void SocketcandServer::stop() {
  Impl& im = *impl_;
  // Runs once; a second call, as from the destructor after an explicit stop(), does nothing.
  if (im.stopped) return;
  im.stopped = true;
  // Subscriptions are dropped before the network thread stops and the clients are closed.
  for (auto& ch : im.channels) ch->sub.reset();
  im.stopping.store(true);
  const uint64_t one = 1;
  // Written directly rather than through wake(), so the write does not depend on wake_pending.
  ssize_t r = ::write(im.wake_fd, &one, sizeof(one));
  (void)r;
  if (im.thread.joinable()) im.thread.join();
  // After the join only this thread touches clients. Left sends no farewell, but clients with a
  // channel are summarized as "connected at the end".
  for (auto& c : im.clients) im.drop(*c, "connected at the end", Impl::Why::Left);
  for (const auto& w : im.waiting) ::close(w.fd);
  im.waiting.clear();
  {
    std::lock_guard<std::mutex> lock(im.mu);
    im.clients.clear();
  }
  ::close(im.listen_fd);
}

std::vector<ClientSummary> SocketcandServer::clients() const {
  const Impl& im = *impl_;
  std::lock_guard<std::mutex> lock(im.mu);
  // Live clients join the finished ones under one lock, and sorting by seq then lists every client
  // in the order it was greeted.
  std::vector<std::pair<uint64_t, ClientSummary>> all = im.finished;
  for (const auto& c : im.clients) {
    if (!c->gone && c->channel >= 0 && all.size() < kMaxKeptSummaries)
      all.emplace_back(c->seq, im.summaryOf(*c, "connected"));
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ClientSummary> out;
  for (auto& e : all) out.push_back(std::move(e.second));
  return out;
}

ServerStats SocketcandServer::stats() const {
  const Impl& im = *impl_;
  ServerStats s;
  // Each counter is loaded on its own, so while the server runs the snapshot is not taken at a
  // single instant.
  s.accepted = im.accepted.load();
  s.refused = im.refused.load();
  s.disconnected = im.disconnected.load();
  s.errors = im.errors.load();
  s.frames_in = im.frames_in.load();
  s.dropped = im.dropped.load();
  s.evicted = im.evicted.load();
  s.timed_out = im.timed_out.load();
  s.over_limit = im.over_limit.load();
  return s;
}

void SocketcandServer::printSummary(std::FILE* out) const {
  const ServerStats s = stats();
  std::fprintf(
      out,
      "socketcand %s: %llu connections, %llu refused, %llu evicted, %llu timed out, "
      "%llu disconnected for bad input, %llu errors answered\n",
      address().c_str(), static_cast<unsigned long long>(s.accepted),
      static_cast<unsigned long long>(s.refused), static_cast<unsigned long long>(s.evicted),
      static_cast<unsigned long long>(s.timed_out), static_cast<unsigned long long>(s.disconnected),
      static_cast<unsigned long long>(s.errors));
  // Client rows follow the totals only when at least one client opened a channel.
  const std::vector<ClientSummary> list = clients();
  if (list.empty()) return;
  std::fprintf(out, "%-21s %-10s %10s %10s %8s %10s %7s  %s\n", "client", "channel", "frames in",
               "frames out", "dropped", "over limit", "errors", "end");
  for (const ClientSummary& c : list) {
    std::fprintf(out, "%-21s %-10s %10llu %10llu %8llu %10llu %7llu  %s\n", c.peer.c_str(),
                 c.channel.c_str(), static_cast<unsigned long long>(c.frames_in),
                 static_cast<unsigned long long>(c.frames_out),
                 static_cast<unsigned long long>(c.dropped),
                 static_cast<unsigned long long>(c.over_limit),
                 static_cast<unsigned long long>(c.errors), c.end.c_str());
  }
}

std::unique_ptr<SocketcandServer> startSocketcand(const std::string& endpoint,
                                                  host::Simulation& sim, host::RunHooks& hooks,
                                                  double idle_seconds) {
  std::vector<ChannelSpec> channels;
  std::string names;
  for (const auto& v : sim.vehicles()) {
    channels.push_back({v.channel, v.ns});
    names += (names.empty() ? "" : ", ") + v.channel;
  }
  ServerOptions opt = parseEndpoint(endpoint);
  // Rounded to the nearest millisecond: 2.5 s gives 2500 ms, and 0.0004 s gives 0, which turns
  // idle closing off. A negative idle_seconds keeps opt's idle_timeout.
  if (idle_seconds >= 0)
    opt.idle_timeout = std::chrono::milliseconds(static_cast<int64_t>(idle_seconds * 1000.0 + 0.5));
  auto server = std::make_unique<SocketcandServer>(opt, channels);
  SocketcandServer* raw = server.get();
  // The hook holds a raw pointer, so the returned server must outlive every run of before_step.
  hooks.before_step.push_back([raw](const gazebo::common::Time& t) { return raw->beforeStep(t); });
  std::fprintf(stderr, "dbwsim: socketcand listening on %s (channels: %s)\n",
               server->address().c_str(), names.empty() ? "none" : names.c_str());
  std::fflush(stderr);
  return server;
}

}  // namespace net
}  // namespace dbwsim
