#ifndef DBWSIM_SIM_NET_SOCKETCAND_SERVER_HH_
#define DBWSIM_SIM_NET_SOCKETCAND_SERVER_HH_

// A socketcand server on TCP: live CAN clients (python-can's socketcand interface and the
// like) drive the vehicles of a run. Each vehicle is one channel, named as in the logs.
//
//   SocketcandServer server(parseEndpoint("29536"), channels);   // listens; throws
//   hooks.before_step.push_back(
//       [&server](const gazebo::common::Time& t) { return server.beforeStep(t); });
//   run the world;
//   server.stop();
//   server.printSummary(stdout);
//
// Threads. One network thread of its own accepts, reads and writes every socket (never
// blocking on one, and doing a bounded amount of work for each in one turn of its loop).
// Frames a client sends wait in a bounded queue of that client in the vehicle's Intake until
// the simulation thread publishes them on the vehicle's "can_bus_dbw/can_tx" in
// beforeStep(), as replayed frames are; at most IntakeLimits::per_step of one client enter
// one step, and what a client sends beyond its queue is dropped and counted (over_limit). Frames
// published on a vehicle's "can_bus_dbw/can_rx" are only queued by the executor thread, per client
// of the channel, in a bounded queue that drops its oldest frame (and counts it) when a client
// reads too slowly. They reach the client stamped with the simulation time at which they were
// delivered.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gazebo/common/Time.hh>

#include "host/simulation.hh"
#include "intake.hh"

namespace dbwsim {
namespace net {

/// Where and how the server listens, and its bounds.
struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 29536;  ///< 0: any free port (see SocketcandServer::port())
  /// Connections at once. When full, a new connection waits unanswered (at most as many
  /// again wait) until it can evict the oldest connection that has not opened a channel (see
  /// evict_after) or a place frees up; after handshake_timeout it is refused with a message.
  size_t max_clients = 16;
  size_t client_queue_frames = 2048;  ///< frames waiting for one client before the oldest drop
  IntakeLimits intake;                ///< client frames on their way to a vehicle, per client
  /// Only a connection at least this old can be evicted: a client is not pushed out by the
  /// next connection while it opens its channel.
  std::chrono::milliseconds evict_after{1000};
  /// A connection that has not opened a channel this long after it connected is closed.
  std::chrono::milliseconds handshake_timeout{3000};
  /// A client that has sent nothing this long, and in raw mode also left its frames unread,
  /// is closed; 0: never.
  std::chrono::milliseconds idle_timeout{60000};
  size_t accept_batch = 32;           ///< connections accepted in one turn of the network thread
  int send_buffer_bytes = 32 * 1024;  ///< SO_SNDBUF of each client socket
  int max_malformed_in_a_row = 10;    ///< one more and the client is disconnected
  size_t max_unanswered_bytes = 64 * 1024;  ///< answers a client leaves unread before it goes
  /// Pause between the "< ok >" to rawmode and the first frame, so that the client reads
  /// its "< ok >" alone.
  std::chrono::milliseconds stream_delay{100};
};

/// Reads "[HOST:]PORT" (PORT alone means 127.0.0.1). HOST is a numeric IPv4 address or
/// "localhost". @throws std::invalid_argument naming the problem.
ServerOptions parseEndpoint(const std::string& text);

/// One vehicle as a channel.
struct ChannelSpec {
  std::string name;  ///< e.g. "mkz", "can0" for the root namespace
  std::string ns;    ///< ROS namespace of the vehicle: "/" or "/mkz"
};

/// What one client did, for the summary.
struct ClientSummary {
  std::string peer;         ///< address:port
  std::string channel;      ///< empty: never opened one
  uint64_t frames_in = 0;   ///< frames it sent that went to the vehicle
  uint64_t frames_out = 0;  ///< frames written to it
  uint64_t dropped = 0;     ///< frames dropped from its queue because it read too slowly
  uint64_t over_limit = 0;  ///< frames it sent beyond its intake queue, dropped
  uint64_t errors = 0;      ///< malformed commands answered with an error
  std::string end;          ///< "connected", "closed", or why it was disconnected
};

struct ServerStats {
  uint64_t accepted = 0;
  uint64_t refused = 0;       ///< over the client limit, with nobody to evict
  uint64_t evicted = 0;       ///< closed to make room: the oldest without a channel
  uint64_t timed_out = 0;     ///< no channel opened in time, or idle too long
  uint64_t disconnected = 0;  ///< for bad input or not reading its answers
  uint64_t errors = 0;        ///< malformed commands answered, all clients
  uint64_t frames_in = 0;     ///< client frames published on a can_tx
  uint64_t dropped = 0;       ///< frames dropped from client queues, all clients
  uint64_t over_limit = 0;    ///< client frames dropped at intake, all clients
};

class SocketcandServer {
 public:
  /// Binds, listens and starts the network thread. @throws std::runtime_error when the
  /// address cannot be bound (with the reason).
  SocketcandServer(const ServerOptions& options, const std::vector<ChannelSpec>& channels);
  /// Stops (see stop()).
  ~SocketcandServer();
  SocketcandServer(const SocketcandServer&) = delete;
  SocketcandServer& operator=(const SocketcandServer&) = delete;

  /// The port it listens on.
  uint16_t port() const;
  /// "HOST:PORT" it listens on.
  std::string address() const;

  /// On the simulation thread, before the step that starts at t: publishes the frames
  /// clients sent since the last call on their vehicles' can_tx, stamped t (per vehicle at
  /// most IntakeLimits::per_step of each client and per_vehicle_step in all; the rest at the
  /// next step). Returns true when it published anything.
  bool beforeStep(const gazebo::common::Time& t);

  /// Stops listening and receiving, closes every connection and joins the network thread.
  /// Frames queued but not yet written are lost. Idempotent.
  void stop();

  /// Clients that opened a channel (the first 1000 of them), in connection order.
  std::vector<ClientSummary> clients() const;
  ServerStats stats() const;
  /// The server's lines of the run summary.
  void printSummary(std::FILE* out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Serves the vehicles of `sim` (one channel each) on ENDPOINT ("[HOST:]PORT") for
/// `dbwsim run --socketcand`: adds the hook that lets client frames in before each step and
/// says on stderr where it listens. Keep the server alive while the hooks run. idle_seconds:
/// ServerOptions::idle_timeout (0: never; negative: the default).
/// @throws std::invalid_argument for a malformed endpoint, std::runtime_error when it
/// cannot listen there.
std::unique_ptr<SocketcandServer> startSocketcand(const std::string& endpoint,
                                                  host::Simulation& sim, host::RunHooks& hooks,
                                                  double idle_seconds = -1.0);

}  // namespace net
}  // namespace dbwsim

#endif  // DBWSIM_SIM_NET_SOCKETCAND_SERVER_HH_
