/*
 * Connects the simulation's vehicle topics to ROS 2 over Cyclone DDS, moving raw CDR samples. A
 * reader thread takes can_tx frames and turn signals from DDS readers, decodes them and holds them
 * in per-vehicle intake queues under in_mu. beforeStep(), on the simulation thread, moves them out
 * and publishes them on the node's publishers, stamped with the step time. In the other direction,
 * can_rx, odometry and tf messages reach node subscriptions on the executor thread and are encoded
 * into fixed slots of one shared ring under out_mu; a writer thread copies them out in batches and
 * writes them to DDS. Construction creates every entity and announces the node graph before either
 * thread starts, and stop() undoes this in reverse order.
 */
#include "ros2/bridge.hh"

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dbwsim/ring.hh>
#include <map>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <stdexcept>
#include <thread>

#include "common/names.hh"
#include "dbwsim_compat/host.hh"
#include "ros2/cdr.hh"
#include "ros2/raw_type.hh"

namespace dbwsim {
namespace ros2 {

const char* const kLoopbackConfig =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces>"
    "<NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General>"
    "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>30</MaxAutoParticipantIndex>"
    "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery></Domain></CycloneDDS>";

namespace {

// Upper bound on domain ids, checked both in the constructor and in parseDomain(), matching their
// "0..232" messages.
constexpr uint32_t kMaxDomain = 232;
// Largest outgoing sample (an Odometry or a TFMessage with long frame names fits easily).
constexpr size_t kSlotBytes = 2048;
// Largest incoming sample looked at; anything longer is malformed for these types.
constexpr uint32_t kMaxInBytes = 64 * 1024;
// Samples taken per dds_takecdr call; drainReader() calls again only while a call fills the whole
// batch.
constexpr uint32_t kTakeBatch = 64;

// Appends Cyclone's text for the return code to the context, e.g. "writer rt/clock: " followed by
// that text.
std::string ddsError(const char* what, dds_return_t rc) {
  return std::string(what) + ": " + dds_strretcode(rc);
}

// A frame as it waits for the next step: plain data, no allocation.
struct InFrame {
  uint32_t id;
  bool rtr, extended, error;
  uint8_t dlc;
  std::array<uint8_t, 8> data;
};

enum class Kind : uint8_t { kFrame, kOdom, kTf, kClock, kInfo };

// One encoded sample in the outgoing ring. The fixed array keeps the ring free of allocation; size
// is the number of bytes used, and writer is the DDS writer it goes to.
struct OutSlot {
  dds_entity_t writer = 0;
  Kind kind = Kind::kFrame;
  uint32_t size = 0;
  std::array<uint8_t, kSlotBytes> bytes;
};

// Shared by every reader and writer: reliable delivery with a 100 ms blocking limit, keep-last
// `depth`, and volatile durability unless transient_local is set. The caller owns the returned QoS
// and must delete it.
dds_qos_t* endpointQos(int32_t depth, bool transient_local = false) {
  dds_qos_t* q = dds_create_qos();
  dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_history(q, DDS_HISTORY_KEEP_LAST, depth);
  dds_qset_durability(q,
                      transient_local ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
  dds_qset_data_representation(q, 1, &xcdr1);
  // A ROS 2 publisher does not dispose on unregister.
  dds_qset_writer_data_lifecycle(q, false);
  return q;
}

// Copies the entity's DDS GUID bytes to the front of a ROS graph gid. If the GUID cannot be read,
// the gid stays default-constructed.
rmw_dds_common::msg::Gid gidOf(dds_entity_t e) {
  rmw_dds_common::msg::Gid gid;
  dds_guid_t guid;
  if (dds_get_guid(e, &guid) == DDS_RETCODE_OK) std::memcpy(gid.data.data(), guid.v, sizeof guid.v);
  return gid;
}

}  // namespace

struct Ros2Bridge::Impl {
  // Held by unique_ptr so that the raw Vehicle pointers captured by subscription lambdas stay
  // valid while the vehicles vector grows.
  struct Vehicle {
    BridgeVehicle def;
    dds_entity_t tx_reader = 0, turn_reader = 0, rx_writer = 0, odom_writer = 0;
    // Intake, guarded by in_mu: full, the oldest frame makes room.
    Ring<InFrame> in{0, WhenFull::kDropOldest};
    // A one-value intake for the turn signal: a newer value replaces one not yet published, and
    // the replacement counts as intake_dropped.
    bool turn_pending = false;
    int32_t turn_value = 0;
    // Simulation thread only.
    std::vector<InFrame> drain;
    rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr tx_pub;
    rclcpp::Publisher<std_msgs::msg::Int32>::SharedPtr turn_pub;
    rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr rx_sub;
    rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub;
  };

  BridgeOptions opt;
  // True when CYCLONEDDS_URI was set and non-empty. The bridge then creates no domain of its own
  // and leaves the configuration to that variable.
  bool from_env = false;
  // Stays 0 when no domain was created; cleanup deletes it only when it is positive.
  dds_entity_t domain = 0;
  dds_entity_t participant = 0;
  dds_entity_t tf_writer = 0, clock_writer = 0, info_writer = 0;
  // The waitset holds a read condition for every reader, plus `wake`, a guard condition that
  // stop() triggers so the reader thread leaves its wait at once.
  dds_entity_t waitset = 0, wake = 0;
  // One topic entity per name, reused by any later reader or writer on the same name.
  std::map<std::string, dds_entity_t> topics;
  std::vector<std::unique_ptr<Vehicle>> vehicles;

  rclcpp::Node::SharedPtr node;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr tf_sub;

  std::mutex in_mu;
  // Outgoing queue, guarded by out_mu: full, the oldest sample makes room.
  std::mutex out_mu;
  std::condition_variable out_cv;
  Ring<OutSlot> out{0, WhenFull::kDropOldest};

  // Simulation time in seconds at or after which beforeStep() queues the next clock sample;
  // touched on the simulation thread only.
  double next_clock = 0.0;
  std::atomic<bool> stopping{false};
  // Makes stop() idempotent; unlike `stopping`, the other threads never read it.
  bool stopped = false;
  std::thread reader_thread, writer_thread;

  std::atomic<uint64_t> frames_in{0}, turn_in{0}, intake_dropped{0}, malformed{0};
  std::atomic<uint64_t> frames_out{0}, odom_out{0}, tf_out{0}, clock_out{0};
  std::atomic<uint64_t> out_dropped{0}, write_errors{0};

  // Returns the cached topic, or creates a raw-sample topic of the type's DDS name. Throws
  // runtime_error naming the topic when creation fails.
  dds_entity_t topic(const std::string& name, const MessageType& type) {
    auto it = topics.find(name);
    if (it != topics.end()) return it->second;
    const dds_entity_t t = createRawTopic(participant, name.c_str(), type.dds_name);
    if (t < 0) throw std::runtime_error(ddsError(("topic " + name).c_str(), t));
    topics.emplace(name, t);
    return t;
  }
  dds_entity_t writer(const std::string& name, const MessageType& type, int32_t depth,
                      bool transient_local = false) {
    dds_qos_t* q = endpointQos(depth, transient_local);
    const dds_entity_t w = dds_create_writer(participant, topic(name, type), q, nullptr);
    dds_delete_qos(q);
    if (w < 0) throw std::runtime_error(ddsError(("writer " + name).c_str(), w));
    return w;
  }
  // `depth` is what the plugin declares. History is not announced in discovery, so the
  // can_tx reader keeps all samples up to `keep_all` instead: with a keep-last history a
  // fast writer would push frames out of DDS's cache before the reader thread counted them;
  // with keep-all a full cache holds the writer back (reliable flow control) and every frame
  // reaches the intake queue, where overflow is counted.
  dds_entity_t reader(const std::string& name, const MessageType& type, int32_t depth,
                      int32_t keep_all = 0) {
    dds_qos_t* q = endpointQos(depth);
    // keep_all replaces the keep-last history with keep-all, capped at keep_all samples by the
    // max_samples resource limit.
    if (keep_all > 0) {
      dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
      dds_qset_resource_limits(q, keep_all, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
    }
    const dds_entity_t r = dds_create_reader(participant, topic(name, type), q, nullptr);
    dds_delete_qos(q);
    if (r < 0) throw std::runtime_error(ddsError(("reader " + name).c_str(), r));
    // A read condition on any sample state wakes readerLoop() whenever this reader holds data.
    const dds_entity_t cond = dds_create_readcondition(r, DDS_ANY_STATE);
    if (cond < 0 || dds_waitset_attach(waitset, cond, 0) < 0)
      throw std::runtime_error("cannot wait for " + name);
    return r;
  }

  // Executor thread: encode into the outgoing queue, dropping the oldest when full.
  template <class M>
  void enqueue(dds_entity_t w, Kind kind, const M& m) {
    {
      std::lock_guard<std::mutex> lock(out_mu);
      // A full queue drops its oldest sample before this one is encoded, so a sample too
      // large for a slot still costs the oldest one its place.
      if (out.full()) out_dropped.fetch_add(1, std::memory_order_relaxed);
      OutSlot& s = *out.reserveSlot();
      // encode() returns the number of bytes written, or 0 when the message does not fit the
      // kSlotBytes (2048) slot.
      const size_t n = encode(m, s.bytes.data(), s.bytes.size());
      if (n == 0) {  // does not fit a slot
        out_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      s.writer = w;
      s.kind = kind;
      s.size = static_cast<uint32_t>(n);
      // The ring publishes the slot only on commit; the early return above leaves it uncommitted.
      out.commitSlot();
    }
    out_cv.notify_one();
  }

  // Copies up to 64 slots into a local batch under out_mu and writes them outside the lock, so the
  // executor's enqueue() never waits on dds_write(), which can block for up to 100 ms. The loop
  // returns only once the queue is empty and stopping is set, so samples queued before stop()
  // still go out.
  void writerLoop() {
    std::vector<OutSlot> batch(64);
    for (;;) {
      size_t n = 0;
      {
        std::unique_lock<std::mutex> lock(out_mu);
        // The 100 ms timeout is a fallback wake-up. On a timeout with an empty queue, n stays 0
        // and the loop waits again.
        out_cv.wait_for(lock, std::chrono::milliseconds(100),
                        [this] { return !out.empty() || stopping.load(); });
        if (out.empty() && stopping.load()) return;
        n = std::min(out.size(), batch.size());
        for (size_t i = 0; i < n; ++i, out.pop()) {
          const OutSlot& s = out.front();
          batch[i].writer = s.writer;
          batch[i].kind = s.kind;
          batch[i].size = s.size;
          std::memcpy(batch[i].bytes.data(), s.bytes.data(), s.size);
        }
      }
      // Distinct writers written since the last flush, at most 8. When a ninth appears, the eight
      // are flushed first, so no write stays batched. For example, a batch for writers A, B, A
      // leaves used = {A, B}, and both are flushed after the batch.
      dds_entity_t used[8];
      size_t n_used = 0;
      for (size_t i = 0; i < n; ++i) {
        if (std::find(used, used + n_used, batch[i].writer) == used + n_used) {
          if (n_used == sizeof used / sizeof used[0]) flushWriters(used, n_used);
          used[n_used++] = batch[i].writer;
        }
        const RawSample sample{batch[i].bytes.data(), batch[i].size};
        // A failed write is counted only as a write error, not under its kind; its writer is still
        // flushed.
        if (dds_write(batch[i].writer, &sample) < 0) {
          write_errors.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        switch (batch[i].kind) {
          case Kind::kFrame:
            frames_out.fetch_add(1, std::memory_order_relaxed);
            break;
          case Kind::kOdom:
            odom_out.fetch_add(1, std::memory_order_relaxed);
            break;
          case Kind::kTf:
            tf_out.fetch_add(1, std::memory_order_relaxed);
            break;
          case Kind::kClock:
            clock_out.fetch_add(1, std::memory_order_relaxed);
            break;
          case Kind::kInfo:
            break;
        }
      }
      flushWriters(used, n_used);
    }
  }

  // Writes are batched (dds_write_set_batch): what a batch wrote goes out now, packed into as
  // few datagrams as fit.
  static void flushWriters(dds_entity_t* used, size_t& n_used) {
    for (size_t i = 0; i < n_used; ++i) dds_write_flush(used[i]);
    // Resets the count so the caller's array can be refilled.
    n_used = 0;
  }

  // Reader thread: take everything available, decode, queue for the next step.
  void readerLoop() {
    ddsi_serdata* samples[kTakeBatch];
    dds_sample_info_t infos[kTakeBatch];
    while (!stopping.load()) {
      // The wait's result is ignored. After every wake or timeout, all readers of every vehicle
      // are drained, whether or not they hold data.
      dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(100));
      if (stopping.load()) break;
      for (auto& vp : vehicles) {
        Vehicle& v = *vp;
        drainReader(v, v.tx_reader, true, samples, infos);
        drainReader(v, v.turn_reader, false, samples, infos);
        // Samples DDS turned away because the reader's cache was full count as dropped.
        dds_sample_rejected_status_t rejected;
        // total_count_change holds the rejections since this status was last read, so each one is
        // added once.
        if (dds_get_sample_rejected_status(v.tx_reader, &rejected) == DDS_RETCODE_OK &&
            rejected.total_count_change > 0)
          intake_dropped.fetch_add(rejected.total_count_change, std::memory_order_relaxed);
      }
    }
  }

  // Takes serialized samples kTakeBatch at a time. `frames` routes them to onFrame(), otherwise to
  // onTurnSignal(). Every taken sample is unreferenced, including those without valid data. For
  // example, 130 waiting samples take three calls: 64, 64 and 2.
  void drainReader(Vehicle& v, dds_entity_t r, bool frames, ddsi_serdata** samples,
                   dds_sample_info_t* infos) {
    for (;;) {
      const dds_return_t n = dds_takecdr(r, samples, kTakeBatch, infos, DDS_ANY_STATE);
      if (n <= 0) return;
      for (int i = 0; i < n; ++i) {
        if (infos[i].valid_data) {
          const RawView b = rawBytes(samples[i]);
          if (frames)
            onFrame(v, b);
          else
            onTurnSignal(v, b);
        }
        ddsi_serdata_unref(samples[i]);
      }
      if (static_cast<uint32_t>(n) < kTakeBatch) return;
    }
  }

  void onFrame(Vehicle& v, const RawView& b) {
    can_msgs::msg::Frame f;
    // A sample over 64 KiB, or one that fails to decode, is counted as malformed and dropped.
    if (b.size > kMaxInBytes || decode(b.data, b.size, &f) != CdrStatus::kOk) {
      malformed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const InFrame in{f.id, f.is_rtr, f.is_extended, f.is_error, f.dlc, f.data};
    std::lock_guard<std::mutex> lock(in_mu);
    // Pushing into a full ring drops its oldest frame; the count records that loss.
    if (v.in.full()) intake_dropped.fetch_add(1, std::memory_order_relaxed);
    v.in.push(in);
  }

  void onTurnSignal(Vehicle& v, const RawView& b) {
    std_msgs::msg::Int32 m;
    if (b.size > kMaxInBytes || decode(b.data, b.size, &m) != CdrStatus::kOk) {
      malformed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::lock_guard<std::mutex> lock(in_mu);
    if (v.turn_pending) intake_dropped.fetch_add(1, std::memory_order_relaxed);  // depth 1
    v.turn_pending = true;
    v.turn_value = m.data;
  }

  // Writes one ParticipantEntitiesInfo on ros_discovery_info. It lists one node per vehicle, with
  // its readers and writers, plus a "dbwsim" node owning the clock writer. The shared tf writer
  // appears under every vehicle node. The info writer is transient-local, so readers that join
  // later still receive this sample.
  void announceNodes() {
    rmw_dds_common::msg::ParticipantEntitiesInfo info;
    info.gid = gidOf(participant);
    for (const auto& vp : vehicles) {
      rmw_dds_common::msg::NodeEntitiesInfo n;
      n.node_namespace = vp->def.ns.empty() ? "/" : vp->def.ns;
      n.node_name = vp->def.node_name;
      n.reader_gid_seq = {gidOf(vp->tx_reader), gidOf(vp->turn_reader)};
      n.writer_gid_seq = {gidOf(vp->rx_writer), gidOf(tf_writer)};
      if (vp->odom_writer != 0) n.writer_gid_seq.push_back(gidOf(vp->odom_writer));
      info.node_entities_info_seq.push_back(std::move(n));
    }
    rmw_dds_common::msg::NodeEntitiesInfo host;
    host.node_namespace = "/";
    host.node_name = "dbwsim";
    host.writer_gid_seq = {gidOf(clock_writer)};
    info.node_entities_info_seq.push_back(std::move(host));
    // The exact encoded size is computed first so the buffer fits the encoding.
    std::vector<uint8_t> bytes(encodedSize(info));
    encode(info, bytes.data(), bytes.size());
    const RawSample sample{bytes.data(), static_cast<uint32_t>(bytes.size())};
    dds_write(info_writer, &sample);
    dds_write_flush(info_writer);
  }
};

Ros2Bridge::Ros2Bridge(const BridgeOptions& options, const std::vector<BridgeVehicle>& vehicles)
    : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.opt = options;
  // The domain id is checked before any DDS call, so a bad id leaves nothing to clean up.
  if (options.domain > kMaxDomain)
    throw std::invalid_argument("domain id " + std::to_string(options.domain) +
                                " is not in 0..232");
  // The writer thread flushes after each batch it hands over (see writerLoop()).
  dds_write_set_batch(true);
  const char* uri = std::getenv("CYCLONEDDS_URI");
  im.from_env = uri != nullptr && *uri != '\0';
  // Without CYCLONEDDS_URI, the domain is created explicitly with the loopback configuration, and
  // the participant created next on that id uses it.
  if (!im.from_env) {
    im.domain = dds_create_domain(options.domain, kLoopbackConfig);
    if (im.domain < 0)
      throw std::runtime_error(ddsError("cannot create the DDS domain", im.domain));
  }
  dds_qos_t* pq = dds_create_qos();
  const char enclave[] = "enclave=/;";
  // The length leaves out the terminating NUL of the enclave string.
  dds_qset_userdata(pq, enclave, sizeof enclave - 1);
  im.participant = dds_create_participant(options.domain, pq, nullptr);
  dds_delete_qos(pq);
  // The domain created above is deleted before throwing.
  if (im.participant < 0) {
    const dds_entity_t rc = im.participant;
    if (im.domain > 0) dds_delete(im.domain);
    throw std::runtime_error(ddsError("cannot join the DDS domain", rc));
  }
  // Any failure during setup deletes the participant, which takes its DDS children with it, and
  // the domain. The threads have not started yet, so nothing else needs undoing.
  try {
    im.waitset = dds_create_waitset(im.participant);
    im.wake = dds_create_guardcondition(im.participant);
    dds_waitset_attach(im.waitset, im.wake, 0);
    // At least 64 slots, and at least 1 intake frame and 1 drain slot per vehicle below, whatever
    // the options ask for.
    im.out.resize(std::max<size_t>(options.out_samples, 64));
    im.node = std::make_shared<rclcpp::Node>("dbwsim_ros2");
    for (const BridgeVehicle& def : vehicles) {
      auto v = std::make_unique<Impl::Vehicle>();
      v->def = def;
      v->in.resize(std::max<size_t>(options.intake_frames, 1));
      v->drain.resize(std::max<size_t>(options.frames_per_step, 1));
      const std::string tx = io::topicInNamespace(def.ns, "can_bus_dbw/can_tx");
      const std::string rx = io::topicInNamespace(def.ns, "can_bus_dbw/can_rx");
      const std::string turn = io::topicInNamespace(def.ns, "physical_turn_signal");
      const std::string odom = io::topicInNamespace(def.ns, "ground_truth_odom");
      // The "rt" prefix is the DDS form of a ROS 2 topic name. The tx reader declares depth 1000
      // but keeps all samples, up to 16384.
      v->tx_reader = im.reader("rt" + tx, kFrameType, 1000, 16384);
      v->turn_reader = im.reader("rt" + turn, kInt32Type, 1);
      v->rx_writer = im.writer("rt" + rx, kFrameType, 1000);
      v->tx_pub = im.node->create_publisher<can_msgs::msg::Frame>(tx, rclcpp::QoS(1000));
      v->turn_pub = im.node->create_publisher<std_msgs::msg::Int32>(turn, rclcpp::QoS(1));
      // This pointer stays valid because im.vehicles owns the Vehicle until Impl is destroyed, and
      // stop() resets the subscriptions before that.
      Impl::Vehicle* raw = v.get();
      v->rx_sub = im.node->create_subscription<can_msgs::msg::Frame>(
          rx, rclcpp::QoS(4096), [&im, raw](const can_msgs::msg::Frame& f) {
            im.enqueue(raw->rx_writer, Kind::kFrame, f);
          });
      // The odometry writer and subscription exist only when the vehicle's ground_truth_odom topic
      // existed. Otherwise odom_writer stays 0, and announceNodes() leaves it out.
      if (def.odom) {
        v->odom_writer = im.writer("rt" + odom, kOdometryType, 1);
        v->odom_sub = im.node->create_subscription<nav_msgs::msg::Odometry>(
            odom, rclcpp::QoS(64), [&im, raw](const nav_msgs::msg::Odometry& o) {
              im.enqueue(raw->odom_writer, Kind::kOdom, o);
            });
      }
      im.vehicles.push_back(std::move(v));
    }
    // One tf writer serves all vehicles, fed by the single absolute "/tf" subscription.
    im.tf_writer = im.writer("rt/tf", kTFMessageType, 100);
    im.tf_sub = im.node->create_subscription<tf2_msgs::msg::TFMessage>(
        "/tf", rclcpp::QoS(256),
        [&im](const tf2_msgs::msg::TFMessage& m) { im.enqueue(im.tf_writer, Kind::kTf, m); });
    im.clock_writer = im.writer("rt/clock", kClockType, 1);
    im.info_writer =
        im.writer("ros_discovery_info",
                  MessageType{"rmw_dds_common/msg/ParticipantEntitiesInfo",
                              "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_", ""},
                  1, true);
    im.announceNodes();
  } catch (...) {
    dds_delete(im.participant);
    if (im.domain > 0) dds_delete(im.domain);
    throw;
  }
  // The threads capture im, which keeps a fixed address inside impl_. They start only after every
  // entity exists.
  im.reader_thread = std::thread([&im] { im.readerLoop(); });
  im.writer_thread = std::thread([&im] { im.writerLoop(); });
}

Ros2Bridge::~Ros2Bridge() {
  stop();
}

// For each vehicle, frames and the pending turn signal are moved out under in_mu and published
// after it is released, so publishing never holds up the reader thread. Frames beyond the drain
// size wait for a later step. With a drain size of 100 and 250 frames queued, steps publish 100,
// 100 and then 50.
bool Ros2Bridge::beforeStep(const gazebo::common::Time& t) {
  Impl& im = *impl_;
  bool published = false;
  for (auto& vp : im.vehicles) {
    Impl::Vehicle& v = *vp;
    size_t n = 0;
    bool turn = false;
    int32_t turn_value = 0;
    {
      std::lock_guard<std::mutex> lock(im.in_mu);
      n = std::min(v.in.size(), v.drain.size());
      for (size_t i = 0; i < n; ++i, v.in.pop()) v.drain[i] = v.in.front();
      turn = v.turn_pending;
      turn_value = v.turn_value;
      v.turn_pending = false;
    }
    for (size_t i = 0; i < n; ++i) {
      const InFrame& w = v.drain[i];
      can_msgs::msg::Frame f;
      // Every frame drained in one step gets the same stamp, the step's start time t.
      f.header.stamp.sec = t.sec;
      f.header.stamp.nanosec = static_cast<uint32_t>(t.nsec);
      f.id = w.id;
      f.is_rtr = w.rtr;
      f.is_extended = w.extended;
      f.is_error = w.error;
      f.dlc = w.dlc;
      f.data = w.data;
      v.tx_pub->publish(f);
    }
    if (turn) {
      std_msgs::msg::Int32 m;
      m.data = turn_value;
      v.turn_pub->publish(m);
      im.turn_in.fetch_add(1, std::memory_order_relaxed);
      published = true;
    }
    if (n > 0) {
      published = true;
      im.frames_in.fetch_add(n, std::memory_order_relaxed);
    }
  }
  // The clock is queued at most once per clock_period of simulation time, with 1e-9 absorbing
  // rounding. With a period of 0.01 s: t = 0 sends and sets next to 0.01; t = 0.005 is skipped; t
  // = 0.01 sends. Because next is computed from t, a gap in time yields one sample, not a burst.
  if (t.Double() + 1e-9 >= im.next_clock) {
    rosgraph_msgs::msg::Clock c;
    c.clock.sec = t.sec;
    c.clock.nanosec = static_cast<uint32_t>(t.nsec);
    im.enqueue(im.clock_writer, Kind::kClock, c);
    im.next_clock = t.Double() + im.opt.clock_period;
  }
  return published;
}

// The order matters. Subscriptions are removed and the executor flushed so that no enqueue() can
// run afterwards. Then the flag, the guard condition and the condition variable wake both threads.
// The writer empties the queue before it exits, and only after both joins are the participant and
// domain deleted.
void Ros2Bridge::stop() {
  Impl& im = *impl_;
  if (im.stopped) return;
  im.stopped = true;
  // No more deliveries from the executor into the queue.
  for (auto& vp : im.vehicles) {
    vp->rx_sub.reset();
    vp->odom_sub.reset();
  }
  im.tf_sub.reset();
  dbwsim_compat::flushExecutor();
  im.stopping.store(true);
  dds_set_guardcondition(im.wake, true);
  im.out_cv.notify_all();
  if (im.reader_thread.joinable()) im.reader_thread.join();
  if (im.writer_thread.joinable()) im.writer_thread.join();
  dds_delete(im.participant);
  if (im.domain > 0) dds_delete(im.domain);
}

// Each counter is loaded separately, so the snapshot need not be consistent across fields.
BridgeStats Ros2Bridge::stats() const {
  const Impl& im = *impl_;
  BridgeStats s;
  s.frames_in = im.frames_in.load();
  s.turn_signals_in = im.turn_in.load();
  s.intake_dropped = im.intake_dropped.load();
  s.malformed = im.malformed.load();
  s.frames_out = im.frames_out.load();
  s.odom_out = im.odom_out.load();
  s.tf_out = im.tf_out.load();
  s.clock_out = im.clock_out.load();
  s.out_dropped = im.out_dropped.load();
  s.write_errors = im.write_errors.load();
  return s;
}

std::string Ros2Bridge::network() const {
  return impl_->from_env ? "CYCLONEDDS_URI" : "loopback only";
}

void Ros2Bridge::printSummary(std::FILE* out) const {
  const BridgeStats s = stats();
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::fprintf(out,
               "ros2: domain %u (%s): %llu frames in, %llu turn signals in, %llu frames out, "
               "%llu odometry, %llu tf, %llu clock\n",
               impl_->opt.domain, network().c_str(), u(s.frames_in), u(s.turn_signals_in),
               u(s.frames_out), u(s.odom_out), u(s.tf_out), u(s.clock_out));
  std::fprintf(out,
               "ros2: dropped: %llu malformed samples, %llu intake overflow, %llu outgoing "
               "overflow, %llu write errors\n",
               u(s.malformed), u(s.intake_dropped), u(s.out_dropped), u(s.write_errors));
}

// Relies on the plugins having loaded already: odometry is enabled only for vehicles whose
// ground_truth_odom topic exists now. An empty namespace becomes "/", and the node is named after
// the first plugin, or after the vehicle when it has none.
std::vector<BridgeVehicle> bridgeVehicles(const host::Simulation& sim) {
  // The topics that exist now are the ones the plugins created while loading.
  std::vector<std::string> topics;
  for (const auto& t : dbwsim_compat::topicStats()) topics.push_back(t.name);
  std::vector<BridgeVehicle> out;
  for (const auto& v : sim.vehicles()) {
    BridgeVehicle b;
    b.ns = v.ns.empty() ? "/" : v.ns;
    b.node_name = v.plugins.empty() ? v.name : v.plugins.front().name;
    const std::string odom = io::topicInNamespace(b.ns, "ground_truth_odom");
    b.odom = std::find(topics.begin(), topics.end(), odom) != topics.end();
    out.push_back(b);
  }
  return out;
}

// Accepts 1 to 3 decimal digits with no sign or spaces, then rejects values above 232. "07" gives
// 7; "-1" and "233" throw invalid_argument.
uint32_t parseDomain(const std::string& text) {
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::invalid_argument("domain id '" + text + "' is not a number in 0..232");
  const unsigned long v = std::stoul(text);
  if (v > kMaxDomain) throw std::invalid_argument("domain id " + text + " is not in 0..232");
  return static_cast<uint32_t>(v);
}

std::unique_ptr<Ros2Bridge> startRos2(uint32_t domain, host::Simulation& sim,
                                      host::RunHooks& hooks) {
  BridgeOptions options;
  options.domain = domain;
  const std::vector<BridgeVehicle> vehicles = bridgeVehicles(sim);
  auto bridge = std::make_unique<Ros2Bridge>(options, vehicles);
  Ros2Bridge* raw = bridge.get();
  // The hook holds a raw pointer, so the caller must keep the returned bridge alive for as long as
  // the hooks may run.
  hooks.before_step.push_back([raw](const gazebo::common::Time& t) { return raw->beforeStep(t); });
  std::string names;
  // Joins the namespaces with ", ", e.g. "/, /mkz".
  for (const auto& v : vehicles) names += (names.empty() ? "" : ", ") + v.ns;
  std::fprintf(stderr, "dbwsim: ROS 2 on DDS domain %u, %s (namespaces: %s)\n", domain,
               bridge->network().c_str(), names.empty() ? "none" : names.c_str());
  std::fflush(stderr);
  return bridge;
}

}  // namespace ros2
}  // namespace dbwsim
