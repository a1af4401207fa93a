/*
 * Sits on ROS between each vehicle and its DBW client and applies a fault plan to the CAN frames
 * passing through: it drops, corrupts or delays commands, drops reports, silences the bus, or sets
 * driver overrides. Executor callbacks only queue frames per vehicle. The simulation thread then
 * calls forwardReports and forwardCommands at each time t, which flush the executor, run the
 * frames through the active faults and publish what survives. Each vehicle draws from its own
 * seeded random stream. Events go to a ".partial" CSV that finish() renames into place only on
 * success.
 */
#include "fault_bus.hh"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dbwsim/ring.hh>
#include <dbwsim_compat/host.hh>
#include <mutex>
#include <rclcpp/rclcpp.hpp>

#include "candump.hh"
#include "names.hh"

namespace dbwsim {
namespace faults {

namespace {

using Frame = can_msgs::msg::Frame;

// A bounded queue of frames between the executor thread and the simulation thread; full, the
// newest frame is lost (counted), as on a bus whose receiver cannot keep up.
class FrameQueue {
 public:
  // kRefuse makes a full queue lose the newest frame, not the oldest; push() counts each loss.
  FrameQueue() : frames_(FaultBus::kQueueCapacity, WhenFull::kRefuse) {}

  void push(const Frame& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frames_.push(f)) ++overflow_;
  }

  /// Hands every queued frame to `each` in order (outside the lock, a batch at a time).
  template <typename F>
  void drain(std::vector<Frame>& batch, F&& each) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.clear();
      // Only copies under the lock; `each` runs after the lock is released, so publishing never
      // blocks the executor thread's push(). The batch vector is reused and keeps its capacity.
      for (; !frames_.empty(); frames_.pop()) batch.push_back(frames_.front());
    }
    for (const Frame& f : batch) each(f);
  }

  uint64_t overflow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflow_;
  }

 private:
  mutable std::mutex mutex_;
  Ring<Frame> frames_;
  uint64_t overflow_ = 0;
};

// splitmix64: small, fast and the same everywhere.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a value in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  /// True with probability p; draws only when the outcome is not certain.
  bool chance(double p) {
    // Certain outcomes skip the draw, so a probability-1 or probability-0 fault leaves the
    // vehicle's stream, and so every later draw, unchanged.
    if (p >= 1.0) return true;
    if (p <= 0.0) return false;
    return uniform() < p;
  }
};

bool idMatches(const Fault& f, uint32_t id) {
  // A fault with no ids listed acts on every identifier.
  return f.ids.empty() || std::find(f.ids.begin(), f.ids.end(), id) != f.ids.end();
}

// The words used for the fault kinds in the event log.
const char* kindWord(const Fault& f) {
  switch (f.kind) {
    case Fault::Kind::kOverride:
      return "override";
    case Fault::Kind::kDropCommands:
      return "drop_command";
    case Fault::Kind::kDelayCommands:
      return "delay_command";
    case Fault::Kind::kCorruptCommands:
      return "corrupt_command";
    case Fault::Kind::kDropReports:
      return "drop_report";
    case Fault::Kind::kBusOff:
      return "bus_off";
  }
  return "?";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> vehicleTopicRemaps() {
  return {{"can_bus_dbw/can_tx", kVehicleTxTopic}, {"can_bus_dbw/can_rx", kVehicleRxTopic}};
}

// The command line wins over the plan's seed, and 1 is used when neither gives one: no option and
// plan seed 7 gives 7.
uint64_t chooseSeed(const std::optional<uint64_t>& command_line, const FaultPlan& plan) {
  if (command_line) return *command_line;
  if (plan.seed) return *plan.seed;
  return 1;
}

struct FaultBus::Impl {
  struct Delayed {
    double due;
    Frame frame;
  };
  struct Vehicle {
    FaultBusVehicle info;
    // These point into plan.faults; they stay valid because the plan is stored before they are
    // taken and is not changed afterwards.
    std::vector<const Fault*> faults;  // the plan's faults that act on this vehicle
    FrameQueue commands, reports;
    rclcpp::Subscription<Frame>::SharedPtr client_tx_sub, vehicle_rx_sub;
    rclcpp::Publisher<Frame>::SharedPtr vehicle_tx_pub, client_rx_pub;
    std::vector<Delayed> delayed;
    Random random{0};
    dbwsim::DriverInput input;  // what the driver does now
    uint64_t delayed_overflow = 0;
  };

  FaultPlan plan;
  rclcpp::Node::SharedPtr node;
  std::vector<std::unique_ptr<Vehicle>> vehicles;
  std::vector<Frame> batch;
  FaultBusCounts counts;
  std::string events_path;
  std::ofstream events;
  bool events_failed = false;

  // Counts every event, even with no log open. A line reads "time,channel,kind,0x0AB,detail", and
  // the id column is left empty when there is no frame.
  void event(double t, const Vehicle& v, const char* kind, const Frame* f, const char* detail) {
    ++counts.events;
    if (!events.is_open()) return;
    char line[160];
    if (f) {
      std::snprintf(line, sizeof(line), "%.6f,%s,%s,0x%03X,%s\n", t, v.info.channel.c_str(), kind,
                    f->id, detail);
    } else {
      std::snprintf(line, sizeof(line), "%.6f,%s,%s,,%s\n", t, v.info.channel.c_str(), kind,
                    detail);
    }
    events << line;
  }

  // The bus is off while any bus-off fault of this vehicle is active at t; it then loses frames in
  // both directions.
  bool busOff(const Vehicle& v, double t) const {
    for (const Fault* f : v.faults)
      if (f->kind == Fault::Kind::kBusOff && f->activeAt(t)) return true;
    return false;
  }

  // The frame is taken by value, so corruption changes only this copy. The steps run in this
  // order: bus-off, drop, corrupt, delay, and only then publish. A dropped frame is therefore
  // never corrupted or delayed.
  void command(Vehicle& v, double t, Frame f, bool& published) {
    ++counts.commands_in;
    if (busOff(v, t)) {
      event(t, v, "bus_off_command", &f, "lost");
      return;
    }
    for (const Fault* x : v.faults) {
      if (x->kind != Fault::Kind::kDropCommands || !x->activeAt(t) || !idMatches(*x, f.id))
        continue;
      // Every active drop fault draws in plan order, and the first hit loses the frame.
      if (v.random.chance(x->probability)) {
        event(t, v, kindWord(*x), &f, "lost");
        return;
      }
    }
    for (const Fault* x : v.faults) {
      if (x->kind != Fault::Kind::kCorruptCommands || !x->activeAt(t) || !idMatches(*x, f.id))
        continue;
      // Corrupt faults do not exclude each other: each fault that hits flips its bits again and
      // logs its own event.
      if (!v.random.chance(x->probability)) continue;
      char detail[96] = "bits";
      size_t used = std::strlen(detail);
      const auto flip = [&](unsigned bit) {
        f.data[bit / 8] = static_cast<uint8_t>(f.data[bit / 8] ^ (1u << (bit % 8)));
        if (used + 4 < sizeof(detail))
          used +=
              static_cast<size_t>(std::snprintf(detail + used, sizeof(detail) - used, " %u", bit));
      };
      if (x->bits.empty()) {
        // With no bits given, one random bit within the DLC bytes is flipped: DLC 8 gives n = 64
        // and a bit from 0 to 63. DLC 0 flips nothing.
        const unsigned n = std::min<unsigned>(f.dlc, 8) * 8;
        if (n > 0) flip(static_cast<unsigned>(v.random.next() % n));
      } else {
        for (uint8_t b : x->bits) flip(b);
      }
      event(t, v, kindWord(*x), &f, detail);
    }
    double delay = 0.0;
    // Overlapping delay faults do not add up; the longest wins. Active delays of 0.05 and 0.2
    // delay the frame by 0.2.
    for (const Fault* x : v.faults) {
      if (x->kind == Fault::Kind::kDelayCommands && x->activeAt(t) && idMatches(*x, f.id))
        delay = std::max(delay, x->delay);
    }
    if (delay > 0.0) {
      // The delay list is bounded like the frame queues, and a frame that finds it full is lost
      // and counted.
      if (v.delayed.size() >= kQueueCapacity) {
        ++v.delayed_overflow;
        event(t, v, "queue_overflow", &f, "lost");
        return;
      }
      char detail[48];
      std::snprintf(detail, sizeof(detail), "by %.6f", delay);
      event(t, v, "delay_command", &f, detail);
      v.delayed.push_back({t + delay, f});
      return;
    }
    v.vehicle_tx_pub->publish(f);
    ++counts.commands_out;
    published = true;
  }

  void releaseDelayed(Vehicle& v, double t, bool& published) {
    if (v.delayed.empty()) return;
    // In the order they were delayed; a frame released into a dead bus is lost.
    size_t kept = 0;
    // Compacts the list in place and keeps the frames that are not yet due in the order they were
    // delayed. The 1e-9 slack releases a frame due at exactly t despite rounding.
    for (size_t i = 0; i < v.delayed.size(); ++i) {
      Delayed& d = v.delayed[i];
      if (d.due > t + 1e-9) {
        if (kept != i) v.delayed[kept] = d;
        ++kept;
        continue;
      }
      // Bus-off is judged at release time, so a frame delayed before the bus went off is still
      // lost.
      if (busOff(v, t)) {
        event(t, v, "bus_off_command", &d.frame, "lost after delay");
        continue;
      }
      v.vehicle_tx_pub->publish(d.frame);
      ++counts.commands_out;
      published = true;
    }
    v.delayed.resize(kept);
  }

  void driver(Vehicle& v, double t) {
    dbwsim::DriverInput in;
    // Merges each control separately in plan order, so a later active override replaces an earlier
    // one for that control only. The merged input starts from none, so an override ends as soon as
    // its fault stops being active.
    for (const Fault* x : v.faults) {
      if (x->kind != Fault::Kind::kOverride || !x->activeAt(t)) continue;
      const dbwsim::DriverInput& o = x->input;
      if (o.brake != dbwsim::DriverInput::Brake::kNone) {
        in.brake = o.brake;
        in.brake_value = o.brake_value;
      }
      if (o.throttle != dbwsim::DriverInput::Throttle::kNone) {
        in.throttle = o.throttle;
        in.throttle_value = o.throttle_value;
      }
      if (o.steering != dbwsim::DriverInput::Steering::kNone) {
        in.steering = o.steering;
        in.steering_value = o.steering_value;
      }
    }
    // Nothing is logged or handed on while the merged input is unchanged.
    if (in == v.input) return;
    using DI = dbwsim::DriverInput;
    const auto note = [&](bool was, bool is, const char* what) {
      if (was == is) return;
      char kind[48];
      std::snprintf(kind, sizeof(kind), "override_%s_%s", what, is ? "start" : "end");
      event(t, v, kind, nullptr, "");
    };
    // Logs a start or an end only when a control goes from none to overridden or back. A new value
    // for a control already overridden logs nothing, but it is still passed to the driver below.
    note(v.input.brake != DI::Brake::kNone, in.brake != DI::Brake::kNone, "brake");
    note(v.input.throttle != DI::Throttle::kNone, in.throttle != DI::Throttle::kNone, "throttle");
    note(v.input.steering != DI::Steering::kNone, in.steering != DI::Steering::kNone, "steering");
    v.input = in;
    if (v.info.driver) v.info.driver->setDriverInput(in);
  }
};

FaultBus::FaultBus(FaultPlan plan, uint64_t seed, std::vector<FaultBusVehicle> vehicles,
                   const std::string& events_csv)
    : impl_(std::make_unique<Impl>()), seed_(seed) {
  Impl& im = *impl_;
  im.plan = std::move(plan);
  if (!events_csv.empty()) {
    im.events_path = events_csv;
    // Events are written to "<path>.partial" and renamed over the path by finish().
    const std::string partial = events_csv + ".partial";
    im.events.open(partial, std::ios::out | std::ios::trunc);
    if (!im.events) {
      throw io::InputError(events_csv, 0, "cannot create " + partial + ": " + std::strerror(errno));
    }
    im.events << "time,vehicle,kind,id,detail\n";
  }
  im.node = std::make_shared<rclcpp::Node>("dbwsim_fault_bus");
  const rclcpp::QoS qos(1000);
  uint64_t index = 0;
  for (FaultBusVehicle& fv : vehicles) {
    auto v = std::make_unique<Impl::Vehicle>();
    v->info = std::move(fv);
    // Each vehicle draws from its own stream, so adding a vehicle changes no other's faults.
    v->random.state = seed ^ (0x9E3779B97F4A7C15ULL * ++index);
    for (const Fault& f : im.plan.faults)
      if (f.vehicle.empty() || f.vehicle == v->info.channel) v->faults.push_back(&f);
    v->delayed.reserve(kQueueCapacity);
    // The callbacks capture this raw pointer; the unique_ptr keeps the Vehicle at a fixed address
    // as the vector grows.
    Impl::Vehicle* raw = v.get();
    const std::string& ns = v->info.ns;
    v->vehicle_tx_pub =
        im.node->create_publisher<Frame>(io::topicInNamespace(ns, kVehicleTxTopic), qos);
    v->client_rx_pub =
        im.node->create_publisher<Frame>(io::topicInNamespace(ns, "can_bus_dbw/can_rx"), qos);
    // The client's commands are queued as input to forwardCommands, and the vehicle's reports as
    // input to forwardReports.
    v->client_tx_sub = im.node->create_subscription<Frame>(
        io::topicInNamespace(ns, "can_bus_dbw/can_tx"), qos,
        [raw](Frame::ConstSharedPtr f) { raw->commands.push(*f); });
    v->vehicle_rx_sub = im.node->create_subscription<Frame>(
        io::topicInNamespace(ns, kVehicleRxTopic), qos,
        [raw](Frame::ConstSharedPtr f) { raw->reports.push(*f); });
    im.vehicles.push_back(std::move(v));
  }
  im.batch.reserve(kQueueCapacity);
}

FaultBus::~FaultBus() {
  for (auto& v : impl_->vehicles) {
    // Drops the subscriptions, whose callbacks hold raw Vehicle pointers, before any vehicle is
    // destroyed along with impl_.
    v->client_tx_sub.reset();
    v->vehicle_rx_sub.reset();
  }
}

bool FaultBus::forwardReports(double t) {
  Impl& im = *impl_;
  // What the vehicles published in the last step is queued here before it is handed on.
  dbwsim_compat::flushExecutor();
  bool published = false;
  for (auto& vp : im.vehicles) {
    Impl::Vehicle& v = *vp;
    // Returns true when at least one report was published at this step, for any vehicle.
    v.reports.drain(im.batch, [&](const Frame& f) {
      ++im.counts.reports_in;
      if (im.busOff(v, t)) {
        im.event(t, v, "bus_off_report", &f, "lost");
        return;
      }
      for (const Fault* x : v.faults) {
        if (x->kind == Fault::Kind::kDropReports && x->activeAt(t) && idMatches(*x, f.id) &&
            v.random.chance(x->probability)) {
          im.event(t, v, "drop_report", &f, "lost");
          return;
        }
      }
      v.client_rx_pub->publish(f);
      ++im.counts.reports_out;
      published = true;
    });
  }
  return published;
}

bool FaultBus::forwardCommands(double t) {
  Impl& im = *impl_;
  // The clients' hooks have just published what is due at t.
  dbwsim_compat::flushExecutor();
  bool published = false;
  for (auto& vp : im.vehicles) {
    Impl::Vehicle& v = *vp;
    // The order matters. Overrides are applied first, then delayed frames due at t go out before
    // the new commands. A newly delayed frame is due after t, so it cannot be released within the
    // same call.
    im.driver(v, t);
    im.releaseDelayed(v, t, published);
    v.commands.drain(im.batch, [&](const Frame& f) { im.command(v, t, f, published); });
  }
  return published;
}

bool FaultBus::finish(bool ok, std::ostream& err) {
  Impl& im = *impl_;
  if (!im.events.is_open()) return true;
  im.events.close();
  const std::string partial = im.events_path + ".partial";
  // A write error leaves the ".partial" file in place and reports failure.
  if (im.events.fail()) {
    err << "dbwsim: " << im.events_path << ": write error; left as " << partial << '\n';
    return false;
  }
  // After a failed run the partial log is kept as it is and not renamed; this is not an error.
  if (!ok) return true;
  if (std::rename(partial.c_str(), im.events_path.c_str()) != 0) {
    err << "dbwsim: " << im.events_path << ": cannot put in place: " << std::strerror(errno)
        << "; left as " << partial << '\n';
    return false;
  }
  return true;
}

FaultBusCounts FaultBus::counts() const {
  FaultBusCounts c = impl_->counts;
  for (const auto& v : impl_->vehicles)
    c.queue_overflow += v->commands.overflow() + v->reports.overflow() + v->delayed_overflow;
  return c;
}

}  // namespace faults
}  // namespace dbwsim
