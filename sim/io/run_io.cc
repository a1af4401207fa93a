#include "run_io.hh"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <dbwsim_compat/host.hh>

#include "files.hh"
#include "plot.hh"
#include "recorder.hh"
#include "scenario.hh"

namespace dbwsim {
namespace io {

namespace {

constexpr double kEps = 1e-6;
constexpr size_t kRecordDepth = 10000;

struct TimedFrame {
  double time;
  can_msgs::msg::Frame frame;
};

}  // namespace

struct RunIo::Impl {
  struct Vehicle {
    std::string channel;
    const PlatformCodecs* codecs = nullptr;
    std::string tx_topic, rx_topic, odom_topic;
    rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr pub;
    std::vector<TimedFrame> replay;
    size_t next_replay = 0;
    std::vector<std::unique_ptr<CommandDriver>> drivers;
    rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr rx_sub, tx_sub;
    rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub;
    // Written on the executor thread, guarded by Impl::mu.
    std::optional<int> gear;
    std::optional<double> steering;
  };

  RunIoOptions opt;
  rclcpp::Node::SharedPtr node;
  std::vector<std::unique_ptr<Vehicle>> vehicles;
  double input_duration = 0.0;
  bool finished = false;
  std::string title;

  std::mutex mu;
  // Stamps of what is being delivered now (see beforeStep): the commands published before
  // the coming step carry the time it starts from, its reports the time it reaches.
  double command_time = 0.0;
  double step_time = 0.0;
  std::unique_ptr<OutputFile> rx_file, tx_file, odom_file, signals_file;
  std::unique_ptr<CandumpWriter> rx_writer, tx_writer;
  bool signals_temporary = false;

  bool recording() const { return rx_file || tx_file || odom_file || signals_file; }

  int findVehicle(const std::string& name) const {
    const std::string channel = channelForNamespace(name);
    for (size_t i = 0; i < vehicles.size(); ++i) {
      if (vehicles[i]->channel == channel) return static_cast<int>(i);
    }
    return -1;
  }

  std::string vehicleList() const {
    std::string s;
    for (const auto& v : vehicles) s += (s.empty() ? "" : ", ") + v->channel;
    return s.empty() ? "none" : s;
  }

  // "NS=FILE" addressed to a vehicle, or a plain FILE (vehicle -1).
  std::pair<int, std::string> target(const std::string& arg, const std::string& option) const {
    const size_t eq = arg.find('=');
    if (eq != std::string::npos && eq > 0) {
      const std::string name = arg.substr(0, eq);
      const int idx = findVehicle(name);
      if (idx >= 0) return {idx, arg.substr(eq + 1)};
      if (!isRegularFile(arg)) {
        throw InputError(
            option + " " + arg, 0,
            "no vehicle with namespace \"" + name + "\" (vehicles: " + vehicleList() + ")");
      }
    }
    if (vehicles.empty()) {
      throw InputError(option + " " + arg, 0, "the world has no vehicle plugin to send to");
    }
    return {-1, arg};
  }

  void addReplay(const std::string& arg) {
    const auto [idx, file] = target(arg, "--replay");
    const std::vector<LoggedFrame> frames = readCandumpFile(file);
    for (const LoggedFrame& f : frames) {
      int v = idx;
      if (v < 0) {
        v = vehicles.size() == 1 ? 0 : findVehicle(f.channel);
        if (v < 0) {
          throw InputError(file, f.line,
                           "interface \"" + f.channel +
                               "\" is not the channel of a vehicle of this world (vehicles: " +
                               vehicleList() + "); address one with --replay NS=FILE");
        }
      }
      vehicles[v]->replay.push_back({f.time, f.frame});
    }
    if (!frames.empty()) input_duration = std::max(input_duration, frames.back().time + 1.0);
  }

  void addScenario(const std::string& arg) {
    const auto [idx, file] = target(arg, "--scenario");
    const Scenario sc = loadScenario(file);
    if (title.empty()) title = sc.name;
    for (size_t i = 0; i < vehicles.size(); ++i) {
      if (idx >= 0 && static_cast<size_t>(idx) != i) continue;
      Vehicle& v = *vehicles[i];
      if (!platformOf[i]) {
        throw InputError(file, 0,
                         "vehicle " + v.channel +
                             " is not one of the known vehicle plugins, so its command frames "
                             "are unknown; address the scenario to another vehicle with NS=FILE");
      }
      v.drivers.push_back(std::make_unique<CommandDriver>(*platformOf[i], sc));
    }
    input_duration = std::max(input_duration, sc.suggestedDuration());
  }

  std::vector<std::optional<Platform>> platformOf;

  void onRx(Vehicle& v, const can_msgs::msg::Frame& f) {
    std::lock_guard<std::mutex> lock(mu);
    if (rx_writer) rx_writer->write(step_time, v.channel, f);
    if (v.codecs) {
      if (const auto g = v.codecs->gear_state(f)) v.gear = *g;
      if (const auto s = v.codecs->steering_angle(f)) v.steering = *s;
    }
  }

  void onTx(Vehicle& v, const can_msgs::msg::Frame& f) {
    std::lock_guard<std::mutex> lock(mu);
    if (tx_writer) tx_writer->write(command_time, v.channel, f);
  }

  void onOdom(Vehicle& v, const nav_msgs::msg::Odometry& o) {
    std::lock_guard<std::mutex> lock(mu);
    if (odom_file) odom_file->stream() << formatOdomRow(v.channel, o) << '\n';
    if (signals_file) {
      signals_file->stream() << formatSignalsRow(v.channel, o, v.steering, v.gear) << '\n';
    }
  }
};

RunIo::RunIo(const RunIoOptions& options, const std::vector<RunIoVehicle>& vehicles)
    : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.opt = options;
  im.title = options.title;
  for (const RunIoVehicle& rv : vehicles) {
    auto v = std::make_unique<Impl::Vehicle>();
    v->channel = channelForNamespace(rv.ns);
    v->codecs = rv.platform ? codecsFor(*rv.platform) : nullptr;
    v->tx_topic = topicInNamespace(rv.ns, "can_bus_dbw/can_tx");
    v->rx_topic = topicInNamespace(rv.ns, "can_bus_dbw/can_rx");
    v->odom_topic = topicInNamespace(rv.ns, "ground_truth_odom");
    im.platformOf.push_back(rv.platform);
    im.vehicles.push_back(std::move(v));
  }

  // Inputs first: a bad input must not touch any output file.
  for (const std::string& arg : options.replay) im.addReplay(arg);
  for (const std::string& arg : options.scenario) im.addScenario(arg);
  for (auto& v : im.vehicles) {
    std::stable_sort(v->replay.begin(), v->replay.end(),
                     [](const TimedFrame& a, const TimedFrame& b) { return a.time < b.time; });
  }

  if (!options.record_rx.empty()) {
    im.rx_file = std::make_unique<OutputFile>(options.record_rx);
    im.rx_writer = std::make_unique<CandumpWriter>(im.rx_file->stream());
  }
  if (!options.record_tx.empty()) {
    im.tx_file = std::make_unique<OutputFile>(options.record_tx);
    im.tx_writer = std::make_unique<CandumpWriter>(im.tx_file->stream());
  }
  if (!options.odom.empty()) {
    im.odom_file = std::make_unique<OutputFile>(options.odom);
    im.odom_file->stream() << kOdomCsvHeader << '\n';
  }
  if (!options.signals.empty() || !options.plot.empty()) {
    im.signals_temporary = options.signals.empty();
    im.signals_file = std::make_unique<OutputFile>(
        im.signals_temporary ? options.plot + ".signals.csv" : options.signals);
    im.signals_file->stream() << kSignalsCsvHeader << '\n';
  }
  if (!options.plot.empty()) std::remove(options.plot.c_str());

  im.node = std::make_shared<rclcpp::Node>("dbwsim_run_io");
  rclcpp::Node& node = *im.node;
  const rclcpp::QoS qos(kRecordDepth);
  for (auto& vp : im.vehicles) {
    Impl::Vehicle* v = vp.get();
    if (!v->replay.empty() || !v->drivers.empty()) {
      v->pub = node.create_publisher<can_msgs::msg::Frame>(v->tx_topic, rclcpp::QoS(1000));
    }
    v->rx_sub = node.create_subscription<can_msgs::msg::Frame>(
        v->rx_topic, qos, [&im, v](const can_msgs::msg::Frame& f) { im.onRx(*v, f); });
    if (im.tx_file) {
      v->tx_sub = node.create_subscription<can_msgs::msg::Frame>(
          v->tx_topic, qos, [&im, v](const can_msgs::msg::Frame& f) { im.onTx(*v, f); });
    }
    if (im.odom_file || im.signals_file) {
      v->odom_sub = node.create_subscription<nav_msgs::msg::Odometry>(
          v->odom_topic, qos, [&im, v](const nav_msgs::msg::Odometry& o) { im.onOdom(*v, o); });
    }
  }
}

RunIo::~RunIo() {
  if (impl_ && !impl_->finished) {
    for (auto& v : impl_->vehicles) {
      v->rx_sub.reset();
      v->tx_sub.reset();
      v->odom_sub.reset();
    }
  }
}

double RunIo::inputDuration() const {
  return impl_->input_duration;
}

bool RunIo::beforeStep(double t, double step_end) {
  Impl& im = *impl_;
  // Recordings are stamped with the step in which a message was published, not with its
  // header stamp (some reports carry the time of the measurement they hold). Everything the
  // last step published is delivered before the clock of the recording moves on.
  if (im.recording()) {
    dbwsim_compat::flushExecutor();
    std::lock_guard<std::mutex> lock(im.mu);
    im.command_time = t;
    im.step_time = step_end;
  }
  bool published = false;
  for (auto& vp : im.vehicles) {
    Impl::Vehicle& v = *vp;
    while (v.next_replay < v.replay.size() && v.replay[v.next_replay].time <= t + kEps) {
      can_msgs::msg::Frame f = v.replay[v.next_replay++].frame;
      f.header.stamp = stampFromSeconds(t);
      v.pub->publish(f);
      published = true;
    }
    for (auto& d : v.drivers) {
      for (const can_msgs::msg::Frame& f : d->framesDue(t)) {
        v.pub->publish(f);
        published = true;
      }
    }
  }
  return published;
}

bool RunIo::finish(bool ok, std::ostream& err) {
  Impl& im = *impl_;
  if (im.finished) return true;
  im.finished = true;
  dbwsim_compat::flushExecutor();

  // Stop the callbacks, noting which recordings lost messages.
  bool rx_lost = false, tx_lost = false, odom_lost = false;
  for (auto& v : im.vehicles) {
    if (im.rx_file && v->rx_sub->dropped() > 0) rx_lost = true;
    if (v->tx_sub && v->tx_sub->dropped() > 0) tx_lost = true;
    if (v->odom_sub && v->odom_sub->dropped() > 0) odom_lost = true;
    v->rx_sub.reset();
    v->tx_sub.reset();
    v->odom_sub.reset();
  }

  bool all_ok = true;
  auto close = [&](std::unique_ptr<OutputFile>& file, bool lost, bool keep_partial) {
    if (!file) return true;
    if (lost) {
      err << "dbwsim: " << file->path() << ": messages were lost while recording; left as "
          << file->partialPath() << '\n';
      file->abandon();
      all_ok = false;
      return false;
    }
    if (keep_partial) {  // a temporary file, removed below
      file->abandon();
      return ok;
    }
    if (!ok) {
      file->abandon();
      err << "dbwsim: run failed; " << file->partialPath() << " is incomplete\n";
      return false;
    }
    std::string error;
    if (!file->commit(error)) {
      err << "dbwsim: " << error << '\n';
      all_ok = false;
      return false;
    }
    written_.push_back(file->path());
    return true;
  };
  close(im.rx_file, rx_lost, false);
  close(im.tx_file, tx_lost, false);
  close(im.odom_file, odom_lost, false);
  const bool signals_ok = close(im.signals_file, odom_lost, im.signals_temporary);

  if (ok && !im.opt.plot.empty() && signals_ok) {
    const std::string csv =
        im.signals_temporary ? im.signals_file->partialPath() : im.signals_file->path();
    const std::string png_partial = im.opt.plot + ".partial";
    const std::string script = findPlotScript();
    std::string error;
    if (script.empty()) {
      error = "plot_run.py not found";
    } else if (runPlot(script, csv, png_partial, im.title.empty() ? "dbwsim run" : im.title,
                       error)) {
      if (std::rename(png_partial.c_str(), im.opt.plot.c_str()) == 0) {
        written_.push_back(im.opt.plot);
      } else {
        error = "cannot rename " + png_partial;
      }
    }
    if (!error.empty()) {
      std::remove(png_partial.c_str());
      err << "dbwsim: " << im.opt.plot << ": " << error << '\n';
      all_ok = false;
    }
  } else if (ok && !im.opt.plot.empty()) {
    all_ok = false;
  }
  if (im.signals_temporary && im.signals_file) std::remove(im.signals_file->partialPath().c_str());
  return all_ok && ok;
}

std::vector<VehicleIoSummary> RunIo::summary() const {
  const Impl& im = *impl_;
  const auto stats = dbwsim_compat::topicStats();
  std::vector<VehicleIoSummary> out;
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& v : im.vehicles) {
    VehicleIoSummary s;
    s.channel = v->channel;
    for (const auto& t : stats) {
      if (t.name == v->tx_topic) s.frames_in = t.published;
      if (t.name == v->rx_topic) s.frames_out = t.published;
      if (t.name == v->tx_topic || t.name == v->rx_topic) s.dropped += t.dropped;
    }
    s.final_gear = v->gear;
    out.push_back(s);
  }
  return out;
}

}  // namespace io
}  // namespace dbwsim
