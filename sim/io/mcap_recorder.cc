/*
 * Records a simulation run into an MCAP file by subscribing, on a node of its own, to each
 * vehicle's CAN tx/rx and odometry topics and to /tf, and handing every delivered message to one
 * McapWriter under a single mutex. The stepping thread calls advance(), or beforeStep(), which
 * flushes the executor first, to set the two stamps the callbacks use: command frames get the
 * step's start and vehicle output gets the step's end. Channels for the ROS topics are created up
 * front, while decoded JSON channels are created when a frame is first seen. finish() or the
 * destructor sets `closed` under the mutex, so later callbacks write nothing, then drops the
 * subscriptions and commits or abandons the output file.
 */
#include "mcap_recorder.hh"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <dbwsim_compat/host.hh>
#include <tf2_msgs/msg/tf_message.hpp>

#include "candump.hh"
#include "frame_json.hh"
#include "mcap_writer.hh"
#include "names.hh"
#include "recorder.hh"
#include "ros2/cdr.hh"

namespace dbwsim {
namespace io {

namespace {

// History depth of every subscription's QoS; finish() treats any count that dropped() reports on a
// subscription as messages lost from the recording.
constexpr size_t kQueueDepth = 10000;
constexpr int64_t kClockPeriodNs = 10'000'000;  // /clock every 10 ms of simulation time

// Seconds to nanoseconds, rounded to the nearest: 0.0125 gives 12,500,000. Rounding, unlike
// truncation, keeps a product just under a whole nanosecond from losing it.
int64_t nanoseconds(double t) {
  return static_cast<int64_t>(std::llround(t * 1e9));
}

}  // namespace

struct McapRecorder::Impl {
  // Per-vehicle channel ids and subscriptions. Each is owned through a unique_ptr, so the raw
  // pointer captured by its callbacks keeps its address however the vector grows.
  struct Vehicle {
    std::string ns, channel;
    const PlatformCodecs* codecs = nullptr;
    uint16_t tx = 0, rx = 0, odom = 0;
    std::map<uint32_t, uint16_t> decoded;  // CAN id -> channel of its decoded frames
    rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr tx_sub, rx_sub;
    rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub;
  };

  // Added to every simulation time before it becomes a log time.
  int64_t offset_ns = 0;
  bool decoded_frames = true;
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<McapWriter> writer;
  rclcpp::Node::SharedPtr node;
  std::vector<std::unique_ptr<Vehicle>> vehicles;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr tf_sub;

  std::mutex mu;  // guards everything below and the writer
  bool closed = false;
  // Log times set by advance() and read by the callbacks: command_ns for tx frames, step_ns for
  // everything the vehicle publishes.
  uint64_t command_ns = 0, step_ns = 0;
  // Simulation time (ns, without the offset) at which /clock is next due; 0 makes the first
  // advance() write one.
  int64_t next_clock_ns = 0;
  uint16_t clock_channel = 0, tf_channel = 0;
  std::map<std::string, uint16_t> schema_ids;  // schema name -> id
  std::vector<uint8_t> buf;                    // reused payload buffer
  std::string json;                            // reused JSON text

  // Clamped so a negative offset cannot give a negative time: simulation 2 s with offset -3 s logs
  // at 0.
  uint64_t logTime(int64_t sim_ns) const {
    return static_cast<uint64_t>(std::max<int64_t>(0, sim_ns + offset_ns));
  }

  // Sizes the shared buffer to the encoded size and stores publish time equal to log time. The
  // caller must hold mu, because buf and writer are shared.
  template <class Msg>
  void writeCdr(uint16_t channel, uint64_t time, const Msg& msg) {
    buf.resize(ros2::encodedSize(msg));
    const size_t n = ros2::encode(msg, buf.data(), buf.size());
    writer->write(channel, time, time, buf.data(), n);
  }

  // One schema per ROS message type, shared by every channel of that type; each call adds a new
  // channel, so each topic gets its own id.
  template <class Msg>
  uint16_t rosChannel(const std::string& topic) {
    const ros2::MessageType& type = ros2::typeOf<Msg>();
    auto found = schema_ids.find(type.ros_name);
    uint16_t schema = 0;
    if (found == schema_ids.end()) {
      schema = writer->addSchema(type.ros_name, "ros2msg", type.definition);
      schema_ids.emplace(type.ros_name, schema);
    } else {
      schema = found->second;
    }
    return writer->addChannel(schema, topic, "cdr");
  }

  // The decoded frame's channel of a vehicle, created when the frame is first seen; 0xFFFF
  // for a frame that is not one of the platform's `direction` frames.
  uint16_t decodedChannel(Vehicle& v, const can_msgs::msg::Frame& f,
                          dbwsim::can::Direction direction, const dbwsim::can::FrameSpec** def) {
    *def = nullptr;
    // A vehicle without codecs, and error, remote or extended frames, are never decoded.
    if (!v.codecs || f.is_error || f.is_rtr || f.is_extended) return 0xFFFF;
    const dbwsim::can::FrameSpec* s = dbwsim::can::findFrame(v.codecs->frames, f.id);
    if (!s || s->direction != direction) return 0xFFFF;
    *def = s;
    // Cached per vehicle and CAN id, so the channel is created only on the first frame.
    const auto found = v.decoded.find(f.id);
    if (found != v.decoded.end()) return found->second;
    // The schema is keyed by platform and frame name, so vehicles on one platform share it while
    // each vehicle gets its own topic.
    const std::string title = std::string(platformName(v.codecs->platform)) + "/" + s->name;
    auto schema = schema_ids.find(title);
    if (schema == schema_ids.end()) {
      schema =
          schema_ids
              .emplace(title, writer->addSchema(title, "jsonschema", frameJsonSchema(*s, title)))
              .first;
    }
    const uint16_t ch = writer->addChannel(
        schema->second, topicInNamespace(v.ns, std::string("dbw/") + s->name), "json");
    v.decoded.emplace(f.id, ch);
    return ch;
  }

  void onFrame(Vehicle& v, const can_msgs::msg::Frame& f, bool rx) {
    std::lock_guard<std::mutex> lock(mu);
    if (closed) return;
    // Reports (rx) carry the time the step reaches; commands (tx) carry the time the step starts
    // from.
    const uint64_t time = rx ? step_ns : command_ns;
    writeCdr(rx ? v.rx : v.tx, time, f);
    if (!decoded_frames) return;
    const dbwsim::can::FrameSpec* def = nullptr;
    const uint16_t ch = decodedChannel(
        v, f, rx ? dbwsim::can::Direction::kReport : dbwsim::can::Direction::kCommand, &def);
    // The raw CDR copy is already written; only the decoded JSON copy is skipped.
    if (!def) return;
    json.clear();
    appendFrameJson(json, *def, f.data.data());
    writer->write(ch, time, time, reinterpret_cast<const uint8_t*>(json.data()), json.size());
  }

  void onOdom(Vehicle& v, const nav_msgs::msg::Odometry& o) {
    std::lock_guard<std::mutex> lock(mu);
    if (!closed) writeCdr(v.odom, step_ns, o);
  }

  void onTf(const tf2_msgs::msg::TFMessage& m) {
    std::lock_guard<std::mutex> lock(mu);
    if (!closed) writeCdr(tf_channel, step_ns, m);
  }
};

McapRecorder::McapRecorder(const std::string& path, const std::vector<RunIoVehicle>& vehicles,
                           int64_t stamp_offset_ns, int stdout_fd, bool decoded_frames)
    : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.offset_ns = stamp_offset_ns;
  im.decoded_frames = decoded_frames;
  im.file = std::make_unique<OutputFile>(path, stdout_fd);
  im.writer = std::make_unique<McapWriter>(im.file->stream());
  im.buf.reserve(4096);
  im.json.reserve(1024);

  // Created first, so /clock is channel 0 and /tf channel 1; each vehicle then adds tx, rx and
  // odom in that order.
  im.clock_channel = im.rosChannel<rosgraph_msgs::msg::Clock>("/clock");
  im.tf_channel = im.rosChannel<tf2_msgs::msg::TFMessage>("/tf");
  for (const RunIoVehicle& rv : vehicles) {
    auto v = std::make_unique<Impl::Vehicle>();
    v->ns = rv.ns;
    v->channel = channelForNamespace(rv.ns);
    // Without a platform the vehicle's frames are recorded only raw.
    v->codecs = rv.platform ? codecsFor(*rv.platform) : nullptr;
    v->tx = im.rosChannel<can_msgs::msg::Frame>(topicInNamespace(rv.ns, "can_bus_dbw/can_tx"));
    v->rx = im.rosChannel<can_msgs::msg::Frame>(topicInNamespace(rv.ns, "can_bus_dbw/can_rx"));
    v->odom = im.rosChannel<nav_msgs::msg::Odometry>(topicInNamespace(rv.ns, "ground_truth_odom"));
    im.vehicles.push_back(std::move(v));
  }

  // The node and its subscriptions come after every fixed channel exists, so no callback can run
  // before its channel id is set.
  im.node = std::make_shared<rclcpp::Node>("dbwsim_mcap_recorder");
  const rclcpp::QoS qos(kQueueDepth);
  for (auto& vp : im.vehicles) {
    Impl::Vehicle* v = vp.get();
    v->tx_sub = im.node->create_subscription<can_msgs::msg::Frame>(
        topicInNamespace(v->ns, "can_bus_dbw/can_tx"), qos,
        [&im, v](const can_msgs::msg::Frame& f) { im.onFrame(*v, f, false); });
    v->rx_sub = im.node->create_subscription<can_msgs::msg::Frame>(
        topicInNamespace(v->ns, "can_bus_dbw/can_rx"), qos,
        [&im, v](const can_msgs::msg::Frame& f) { im.onFrame(*v, f, true); });
    v->odom_sub = im.node->create_subscription<nav_msgs::msg::Odometry>(
        topicInNamespace(v->ns, "ground_truth_odom"), qos,
        [&im, v](const nav_msgs::msg::Odometry& o) { im.onOdom(*v, o); });
  }
  im.tf_sub = im.node->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", qos, [&im](const tf2_msgs::msg::TFMessage& m) { im.onTf(m); });
}

McapRecorder::~McapRecorder() {
  if (!impl_) return;
  {
    // A run that ended without finish() (an error part way) still leaves a complete file,
    // as FILE.partial: the summary is written for what was recorded.
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Writes the summary only if finish() has not, so the writer is finished once.
    if (!impl_->closed) impl_->writer->finish();
    impl_->closed = true;
  }
  // Subscriptions are dropped after `closed` is set; a callback that runs in between returns
  // without writing.
  impl_->tf_sub.reset();
  for (auto& v : impl_->vehicles) {
    v->tx_sub.reset();
    v->rx_sub.reset();
    v->odom_sub.reset();
  }
}

void McapRecorder::beforeStep(double t, double step_end) {
  // Flushing before advance() lets messages from the previous step be stamped with that step's
  // times before they change.
  dbwsim_compat::flushExecutor();
  advance(t, step_end);
}

void McapRecorder::advance(double t, double step_end) {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> lock(im.mu);
  if (im.closed) return;
  const int64_t t_ns = nanoseconds(t);
  im.command_ns = im.logTime(t_ns);
  im.step_ns = im.logTime(nanoseconds(step_end));
  if (t_ns >= im.next_clock_ns) {
    rosgraph_msgs::msg::Clock c;
    c.clock = stampFromSeconds(t);
    im.writeCdr(im.clock_channel, im.command_ns, c);
    // Next multiple of 10 ms after t: t_ns 12,500,000 gives 20,000,000. A single step that crosses
    // several boundaries writes only one /clock.
    im.next_clock_ns = (t_ns / kClockPeriodNs + 1) * kClockPeriodNs;
  }
}

bool McapRecorder::finish(bool ok, std::ostream& err) {
  Impl& im = *impl_;
  // Delivers what the last step published before recording stops, so it is neither missed nor
  // counted as lost.
  dbwsim_compat::flushExecutor();
  // Losses are read before closing; a null tx_sub means the subscriptions were already released.
  bool lost = im.tf_sub && im.tf_sub->dropped() > 0;
  for (auto& v : im.vehicles) {
    if (v->tx_sub &&
        (v->tx_sub->dropped() > 0 || v->rx_sub->dropped() > 0 || v->odom_sub->dropped() > 0)) {
      lost = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(im.mu);
    // A second call returns false and leaves the file alone.
    if (im.closed) return false;
    im.closed = true;
    // A partial file is still a readable recording, up to where it stopped.
    im.writer->finish();
  }
  im.tf_sub.reset();
  for (auto& v : im.vehicles) {
    v->tx_sub.reset();
    v->rx_sub.reset();
    v->odom_sub.reset();
  }
  const std::string left = im.file->straightThrough()
                               ? "written straight through, it cannot be marked partial"
                               : "left as " + im.file->partialPath();
  // Losses are checked before `ok`, so only one message is printed, and a recording with losses is
  // abandoned even after a successful run.
  if (lost) {
    err << "dbwsim: " << im.file->path() << ": messages were lost while recording; " << left
        << '\n';
    im.file->abandon();
    return false;
  }
  if (!ok) {
    err << "dbwsim: the run did not complete; " << im.file->path() << " is incomplete (" << left
        << ")\n";
    im.file->abandon();
    return false;
  }
  std::string error;
  // Commit turns PATH.partial into PATH; on failure its own error text is reported.
  if (!im.file->commit(error)) {
    err << "dbwsim: " << error << '\n';
    return false;
  }
  return true;
}

const std::string& McapRecorder::path() const {
  return impl_->file->path();
}

bool McapRecorder::straightThrough() const {
  return impl_->file->straightThrough();
}

uint64_t McapRecorder::messageCount() const {
  // Locked because subscription callbacks may be writing at the same moment.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->writer->messageCount();
}

}  // namespace io
}  // namespace dbwsim
