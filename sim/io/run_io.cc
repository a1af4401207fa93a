/*
 * Connects a run's inputs and outputs to the simulated vehicles over ROS topics. Construction
 * checks every path, loads and validates replay logs and scenarios, opens the output files and
 * recorders, and subscribes to each vehicle's CAN and odometry topics. The simulation loop calls
 * beforeStep once per step: it drains pending callbacks, moves the recording clock, then publishes
 * the replayed frames and scenario commands that are due. Callbacks run on the executor thread and
 * share the recording state and the latest gear and steering readings with the caller under one
 * mutex. finish runs once; it commits or abandons each file, draws the plot from the signals CSV
 * and warns about inputs the run ended before.
 */
#include "run_io.hh"

#include <sys/stat.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <tuple>

#include <dbwsim_compat/host.hh>

#include "files.hh"
#include "input_file.hh"
#include "log_queue.hh"
#include "mcap_recorder.hh"
#include "plot.hh"
#include "recorder.hh"
#include "scenario.hh"

namespace dbwsim {
namespace io {

namespace {

// Tolerance in seconds when comparing a replay frame's time with the step time.
constexpr double kEps = 1e-6;
// CAN frames waiting for the thread that writes the logs: about a second of a flooded vehicle.
constexpr size_t kLogQueueFrames = 65536;

// How often the loading looks at the stop flag, in lines.
constexpr size_t kStopCheckLines = 4096;

// "NS=FILE" or "FILE": the candidate files an input argument may name.
std::vector<std::string> inputCandidates(const std::vector<std::string>& args) {
  // Both the whole argument and the part after a non-leading '=' are kept, since either may be the
  // file; "a=b" yields both "a=b" and "b".
  std::vector<std::string> out;
  for (const std::string& a : args) {
    out.push_back(a);
    const size_t eq = a.find('=');
    if (eq != std::string::npos && eq > 0) out.push_back(a.substr(eq + 1));
  }
  return out;
}

// Case-insensitive extension test on the last path component: "out.PNG" passes, while
// "dir.png/out" and "out" fail.
bool hasPngExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png";
}

// A scratch folder for the run's temporary files, removed with them.
class ScratchDir {
 public:
  // mkdtemp replaces the X's in place and creates the folder with owner-only permissions.
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dbwsim_run_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw InputError(tmpl, 0, "cannot create a temporary folder");
    }
    path_ = tmpl;
  }
  // Removes the folder and everything left in it, ignoring errors; the temporary signals CSV and
  // the drawn PNG go with it.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace

struct RunIo::Impl {
  // One per vehicle in constructor order. Indices into vehicles match platformOf, and they are
  // what replays and targets store.
  struct Vehicle {
    std::string channel;
    const PlatformCodecs* codecs = nullptr;
    std::string tx_topic, rx_topic, odom_topic, tx_record_topic;
    rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr pub;
    std::vector<std::unique_ptr<CommandDriver>> drivers;
    rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr rx_sub, tx_sub;
    rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub;
    // Written on the executor thread, guarded by Impl::mu.
    std::optional<int> gear;
    std::optional<double> steering;
  };

  // One replayed log, read a line ahead of the run.
  struct Replay {
    std::string file;
    int vehicle = -1;  // -1: the vehicle named by each line's interface
    std::unique_ptr<CandumpReader> reader;
    // The frame read ahead; it means something only while pending is true.
    LoggedFrame next;
    bool pending = false;
    // pending turns false at end of file, after which nextDue skips this replay.
    void advance() { pending = reader->next(next); }
  };

  RunIoOptions opt;
  rclcpp::Node::SharedPtr node;
  std::vector<Replay> replays;
  std::unique_ptr<ScratchDir> scratch;
  std::unique_ptr<OutputFile> plot_file;
  std::vector<std::unique_ptr<Vehicle>> vehicles;
  double input_duration = 0.0;
  bool finished = false;
  std::string title;

  // Guards the fields below it and each vehicle's gear and steering, which executor callbacks and
  // the caller both touch.
  std::mutex mu;
  // Stamps of what is being delivered now (see beforeStep): the commands published before
  // the coming step carry the time it starts from, its reports the time it reaches.
  double command_time = 0.0;
  double step_time = 0.0;
  std::unique_ptr<OutputFile> rx_file, tx_file, odom_file, signals_file;
  std::unique_ptr<CandumpWriter> rx_writer, tx_writer;
  std::unique_ptr<LogQueue> can_log;  // writes through rx_writer and tx_writer
  bool signals_temporary = false;
  std::unique_ptr<McapRecorder> mcap, mcap_ros;

  // When this is false, beforeStep neither flushes the executor nor moves the recording clock.
  bool recording() const {
    return rx_file || tx_file || odom_file || signals_file || mcap || mcap_ros;
  }

  // Throws, so a stop asked for during loading unwinds out of the constructor.
  void checkStop() const {
    if (opt.stop && opt.stop->load()) throw LoadInterrupted();
  }

  // The name is mapped to a channel first, so a namespace and its channel find the same vehicle;
  // -1 when none does.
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
    // A leading name that matches no vehicle is still accepted when the whole argument is an
    // existing regular file, such as a log literally named "a=b.log". Otherwise it is an error
    // that lists the vehicles.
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
    // Even an unaddressed file needs at least one vehicle to publish to.
    if (vehicles.empty()) {
      throw InputError(option + " " + arg, 0, "the world has no vehicle plugin to send to");
    }
    return {-1, arg};
  }

  // The vehicle a replayed frame goes to.
  int route(const Replay& r, const LoggedFrame& f) const {
    // With one vehicle, every unaddressed frame goes to it whatever its interface. With several,
    // the frame's interface must match a vehicle's channel.
    if (r.vehicle >= 0) return r.vehicle;
    const int v = vehicles.size() == 1 ? 0 : findVehicle(f.channel);
    if (v < 0) {
      throw InputError(r.file, f.line,
                       "interface \"" + excerpt(f.channel) +
                           "\" is not the channel of a vehicle of this world (vehicles: " +
                           vehicleList() + "); address one with --replay NS=FILE");
    }
    return v;
  }

  // A regular file is checked through once, a line at a time, for its errors and its
  // length; the run then reads it again as it goes.
  void addReplay(const std::string& arg) {
    // Only a regular file gets the checking pass; anything else can be read only once, so its
    // routing errors surface during the run.
    Replay r;
    std::tie(r.vehicle, r.file) = target(arg, "--replay");
    if (isRegularFile(r.file)) {
      CandumpReader check(r.file, opt.stop);
      LoggedFrame f;
      size_t lines = 0;
      bool any = false;
      while (check.next(f)) {
        // Called only for its exception, so an unroutable line fails here, before any output is
        // opened.
        route(r, f);
        any = true;
        if (++lines % kStopCheckLines == 0) checkStop();
      }
      // f holds the last frame read, so the duration covers it plus one second; a last frame at
      // 12.3 s asks for at least 13.3 s.
      if (any) input_duration = std::max(input_duration, f.time + 1.0);
    }
    // A second reader opens the file again from the start for the run itself, and its first line
    // is read ahead.
    r.reader = std::make_unique<CandumpReader>(r.file, opt.stop);
    r.advance();
    replays.push_back(std::move(r));
  }

  // The replayed frame due first at time t (earliest; the earlier option on a tie).
  Replay* nextDue(double t) {
    Replay* due = nullptr;
    for (Replay& r : replays) {
      // Only a strictly earlier frame takes over, so on equal times the replay given first keeps
      // it. A frame up to kEps past t counts as due.
      if (r.pending && r.next.time <= t + kEps && (!due || r.next.time < due->next.time)) {
        due = &r;
      }
    }
    return due;
  }

  void addScenario(const std::string& arg) {
    const auto [idx, file] = target(arg, "--scenario");
    std::shared_ptr<const CompiledScenario> sc;
    try {
      // Both kinds of interruption while compiling become LoadInterrupted, the same as a stop seen
      // elsewhere during loading.
      sc = std::make_shared<const CompiledScenario>(compileScenarioFile(file, opt.stop));
    } catch (const ScenarioInterrupted&) {
      throw LoadInterrupted();
    } catch (const InputInterrupted&) {
      throw LoadInterrupted();
    }
    // The first scenario's name becomes the plot title unless a title is already set.
    if (title.empty()) title = sc->name;
    // An unaddressed scenario drives every vehicle, each with its own CommandDriver sharing the
    // one compiled scenario; an addressed one drives only its vehicle.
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
    input_duration = std::max(input_duration, sc->suggestedDuration());
  }

  // Indexed like vehicles; nullopt for a vehicle whose plugin is not a known one.
  std::vector<std::optional<Platform>> platformOf;

  void onRx(Vehicle& v, const can_msgs::msg::Frame& f) {
    std::lock_guard<std::mutex> lock(mu);
    // Received frames are stamped with the end of the current step and queued for the writer
    // thread.
    if (rx_writer) can_log->push(step_time, &v.channel, LogQueue::Log::Rx, f);
    if (v.codecs) {
      // Only the latest gear and steering readings are kept, for the signals rows and the summary.
      if (const auto g = v.codecs->gear_state(f)) v.gear = *g;
      if (const auto s = v.codecs->steering_angle(f)) v.steering = *s;
    }
  }

  void onTx(Vehicle& v, const can_msgs::msg::Frame& f) {
    std::lock_guard<std::mutex> lock(mu);
    // Commands are stamped with the start of the step that consumes them.
    if (tx_writer) can_log->push(command_time, &v.channel, LogQueue::Log::Tx, f);
  }

  void onOdom(Vehicle& v, const nav_msgs::msg::Odometry& o) {
    std::lock_guard<std::mutex> lock(mu);
    // Rows are written on the executor thread while mu is held, in arrival order across vehicles.
    if (odom_file) odom_file->stream() << formatOdomRow(v.channel, o) << '\n';
    if (signals_file) {
      signals_file->stream() << formatSignalsRow(v.channel, o, v.steering, v.gear) << '\n';
    }
  }
};

// Collects every non-empty output option and every file an input could name, then checks them all
// together. A plot that is a regular or new file must end in .png.
void RunIo::checkOutputs(const RunIoOptions& options) {
  std::vector<OutputPath> outputs;
  const auto add = [&](const char* option, const std::string& path) {
    if (!path.empty()) outputs.push_back({option, path});
  };
  add("--record-rx", options.record_rx);
  add("--record-tx", options.record_tx);
  add("--odom", options.odom);
  add("--signals", options.signals);
  add("--plot", options.plot);
  add("--record", options.record);
  add("--record-ros", options.record_ros);
  if (!options.plot.empty() && !isStdoutPath(options.plot) && !isStreamFile(options.plot) &&
      !hasPngExtension(options.plot)) {
    throw InputError("--plot " + options.plot, 0, "the plot is a PNG image: name a FILE.png");
  }
  std::vector<std::string> inputs = inputCandidates(options.replay);
  for (const std::string& s : inputCandidates(options.scenario)) inputs.push_back(s);
  // The world file is an input too, so no output may overwrite it.
  if (!options.world.empty()) inputs.push_back(options.world);
  checkOutputPaths(outputs, inputs);
}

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
    v->tx_record_topic = topicInNamespace(rv.ns, options.record_tx_topic);
    v->rx_topic = topicInNamespace(rv.ns, "can_bus_dbw/can_rx");
    v->odom_topic = topicInNamespace(rv.ns, "ground_truth_odom");
    // Filled in the same order as vehicles, so index i names the same vehicle in both.
    im.platformOf.push_back(rv.platform);
    im.vehicles.push_back(std::move(v));
  }

  // Inputs and output paths first: a bad one must not touch any output file.
  checkOutputs(options);
  // A FIFO (input or output) waits for its other end; Ctrl-C ends the wait.
  try {
    // Every input is loaded before any output is opened, so an input error leaves no partial
    // output file behind.
    for (const std::string& arg : options.replay) im.addReplay(arg);
    for (const std::string& arg : options.scenario) im.addScenario(arg);
    im.checkStop();

    const int fd = options.stdout_fd;
    const std::atomic<bool>* stop = options.stop;
    if (!options.record_rx.empty()) {
      im.rx_file = std::make_unique<OutputFile>(options.record_rx, fd, stop);
      im.rx_writer = std::make_unique<CandumpWriter>(im.rx_file->stream());
    }
    if (!options.record_tx.empty()) {
      im.tx_file = std::make_unique<OutputFile>(options.record_tx, fd, stop);
      im.tx_writer = std::make_unique<CandumpWriter>(im.tx_file->stream());
    }
    if (im.rx_writer || im.tx_writer) {
      // The callback runs on the queue's writer thread and writes each entry to the rx or tx log
      // it was pushed for.
      im.can_log = std::make_unique<LogQueue>(
          kLogQueueFrames, !options.live, [&im](const LogQueue::Entry& e) {
            CandumpWriter& w = e.log == LogQueue::Log::Rx ? *im.rx_writer : *im.tx_writer;
            w.write(e.time, *e.channel, e.frame, im.opt.stamp_offset_ns);
          });
    }
    if (!options.odom.empty()) {
      im.odom_file = std::make_unique<OutputFile>(options.odom, fd, stop);
      im.odom_file->stream() << kOdomCsvHeader << '\n';
    }
    if (!options.plot.empty()) {
      // The scratch folder is made before the signals file, which the plot needs even without
      // --signals.
      im.scratch = std::make_unique<ScratchDir>();
      im.plot_file = std::make_unique<OutputFile>(options.plot, fd, stop);
    }
    if (!options.signals.empty() || !options.plot.empty()) {
      // With only --plot, the signals CSV goes into the scratch folder and is never committed.
      im.signals_temporary = options.signals.empty();
      im.signals_file = std::make_unique<OutputFile>(
          im.signals_temporary ? im.scratch->file("signals.csv") : options.signals, fd, stop);
      im.signals_file->stream() << kSignalsCsvHeader << '\n';
    }
    if (!options.record.empty()) {
      im.mcap =
          std::make_unique<McapRecorder>(options.record, vehicles, options.stamp_offset_ns, fd);
    }
    if (!options.record_ros.empty()) {
      im.mcap_ros = std::make_unique<McapRecorder>(options.record_ros, vehicles,
                                                   options.stamp_offset_ns, fd, false);
    }
  } catch (const InputInterrupted&) {
    throw LoadInterrupted();
  }


  // The subscriptions are created only after every file is open, so no callback runs before the
  // outputs exist.
  im.node = std::make_shared<rclcpp::Node>("dbwsim_run_io");
  rclcpp::Node& node = *im.node;
  const rclcpp::QoS qos(options.record_depth);
  for (auto& vp : im.vehicles) {
    Impl::Vehicle* v = vp.get();
    if (!im.replays.empty() || !v->drivers.empty()) {
      // A publisher exists only when something will send: a replay, which may route to any
      // vehicle, or a scenario of this vehicle.
      v->pub = node.create_publisher<can_msgs::msg::Frame>(v->tx_topic, rclcpp::QoS(1000));
    }
    // The rx subscription exists for every vehicle, since gear and steering are tracked even
    // without a recording. The callbacks capture im and the vehicle by pointer, which stay valid
    // while impl_ lives.
    v->rx_sub = node.create_subscription<can_msgs::msg::Frame>(
        v->rx_topic, qos, [&im, v](const can_msgs::msg::Frame& f) { im.onRx(*v, f); });
    if (im.tx_file) {
      v->tx_sub = node.create_subscription<can_msgs::msg::Frame>(
          v->tx_record_topic, qos, [&im, v](const can_msgs::msg::Frame& f) { im.onTx(*v, f); });
    }
    if (im.odom_file || im.signals_file) {
      v->odom_sub = node.create_subscription<nav_msgs::msg::Odometry>(
          v->odom_topic, qos, [&im, v](const nav_msgs::msg::Odometry& o) { im.onOdom(*v, o); });
    }
  }
}

// When finish() never ran, the subscriptions, whose callbacks point into Impl, are released before
// the rest of Impl.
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

// Returns whether anything was published for this step.
bool RunIo::beforeStep(double t, double step_end) {
  Impl& im = *impl_;
  // Recordings are stamped with the step in which a message was published, not with its
  // header stamp (some reports carry the time of the measurement they hold). Everything the
  // last step published is delivered before the clock of the recording moves on.
  if (im.recording()) {
    // Delivers what the previous step published while the old stamps still apply; only then do the
    // times move to t and step_end.
    dbwsim_compat::flushExecutor();
    std::lock_guard<std::mutex> lock(im.mu);
    im.command_time = t;
    im.step_time = step_end;
    if (im.mcap) im.mcap->advance(t, step_end);
    if (im.mcap_ros) im.mcap_ros->advance(t, step_end);
  }
  bool published = false;
  // Each pass takes the earliest due frame, so frames from several logs interleave by their logged
  // times, and each frame is restamped with t.
  while (Impl::Replay* r = im.nextDue(t)) {
    can_msgs::msg::Frame f = r->next.frame;
    f.header.stamp = stampFromSeconds(t);
    // route can throw here for a replay that was not checked in advance and whose interface
    // matches no vehicle.
    im.vehicles[im.route(*r, r->next)]->pub->publish(f);
    published = true;
    r->advance();
  }
  for (auto& vp : im.vehicles) {
    for (auto& d : vp->drivers) {
      // Within a step, scenario frames follow the replayed ones, vehicle by vehicle.
      for (const can_msgs::msg::Frame& f : d->framesDue(t)) {
        vp->pub->publish(f);
        published = true;
      }
    }
  }
  return published;
}

bool RunIo::finish(bool ok, std::ostream& err) {
  Impl& im = *impl_;
  // A second or later call does nothing and reports success.
  if (im.finished) return true;
  im.finished = true;
  // Delivers the last messages before the subscriptions go away.
  dbwsim_compat::flushExecutor();

  // Stop the callbacks, noting which recordings lost messages.
  bool rx_lost = false, tx_lost = false, odom_lost = false;
  for (auto& v : im.vehicles) {
    // rx_sub exists for every vehicle, so it counts only when rx is recorded; the tx and odom
    // subscriptions exist only with their outputs.
    if (im.rx_file && v->rx_sub->dropped() > 0) rx_lost = true;
    if (v->tx_sub && v->tx_sub->dropped() > 0) tx_lost = true;
    if (v->odom_sub && v->odom_sub->dropped() > 0) odom_lost = true;
    v->rx_sub.reset();
    v->tx_sub.reset();
    v->odom_sub.reset();
  }
  if (im.can_log) {  // everything recorded is written before the files are closed
    // stop() lets the writer thread finish the queue; frames the queue could not hold count as
    // lost.
    im.can_log->stop();
    rx_lost = rx_lost || im.can_log->lost(LogQueue::Log::Rx) > 0;
    tx_lost = tx_lost || im.can_log->lost(LogQueue::Log::Tx) > 0;
  }

  bool all_ok = true;
  // Records each committed output for the caller, marking those that could not go through a
  // partial file.
  const auto committed = [this](const OutputFile& file) {
    written_.push_back(file.straightThrough()
                           ? file.path() + " (written straight through: cannot be marked partial)"
                           : file.path());
  };
  // Returns whether the file ended complete. A loss outranks everything else. A temporary file is
  // abandoned and reports the run's outcome, a failed run abandons with a note, and otherwise
  // commit decides. Only a loss or a failed commit turns all_ok false, since a failed run's
  // outcome is already in ok.
  const auto close = [&](std::unique_ptr<OutputFile>& file, bool lost, bool temporary) {
    if (!file) return true;
    const std::string left = file->straightThrough()
                                 ? "written straight through, it cannot be marked partial"
                                 : "left as " + file->partialPath();
    if (lost) {
      err << "dbwsim: " << file->path() << ": messages were lost while recording; " << left << '\n';
      file->abandon();
      all_ok = false;
      return false;
    }
    if (temporary) {  // removed with the scratch folder
      file->abandon();
      return ok;
    }
    if (!ok) {
      // Why the run did not complete is the caller's last word.
      file->abandon();
      err << "dbwsim: " << file->path() << " is " << left << '\n';
      return false;
    }
    std::string error;
    if (!file->commit(error)) {
      err << "dbwsim: " << error << '\n';
      all_ok = false;
      return false;
    }
    committed(*file);
    return true;
  };
  close(im.rx_file, rx_lost, false);
  close(im.tx_file, tx_lost, false);
  close(im.odom_file, odom_lost, false);
  // The signals CSV is fed by the odometry callbacks, so it shares odom's loss flag; its result
  // gates the plot.
  const bool signals_ok = close(im.signals_file, odom_lost, im.signals_temporary);
  for (auto* mcap : {im.mcap.get(), im.mcap_ros.get()}) {
    if (!mcap) continue;
    // A recorder that fails while the run itself failed adds no second failure to all_ok.
    if (mcap->finish(ok, err)) {
      written_.push_back(mcap->straightThrough()
                             ? mcap->path() +
                                   " (written straight through: cannot be marked partial)"
                             : mcap->path());
    } else if (ok) {
      all_ok = false;
    }
  }

  if (im.plot_file) {
    std::string error;
    // The plot is drawn only from a complete signals CSV of a successful run.
    if (ok && signals_ok) {
      // Drawn into the scratch folder, then copied into the output, whatever kind it is.
      const std::string csv =
          im.signals_temporary ? im.signals_file->partialPath() : im.signals_file->path();
      const std::string png = im.scratch->file("plot.png");
      const std::string script = findPlotScript();
      if (script.empty()) {
        error = "plot_run.py not found";
      } else if (runPlot(script, csv, png, im.title.empty() ? "dbwsim run" : im.title, error)) {
        std::ifstream in(png, std::ios::binary);
        // Streaming the PNG through the output lets the plot also go to a FIFO, a device or
        // standard output.
        im.plot_file->stream() << in.rdbuf();
        if (!in || !im.plot_file->commit(error)) {
          // commit fills error for its own failures, so an empty error means the PNG could not be
          // read.
          if (error.empty()) error = "cannot read the drawn plot " + png;
        } else {
          committed(*im.plot_file);
        }
      }
    }
    if (!error.empty()) {
      err << "dbwsim: " << im.opt.plot << ": " << error << '\n';
      all_ok = false;
    }
    // Does nothing after a successful commit; otherwise it leaves the plot output partial.
    im.plot_file->abandon();
  }

  if (ok) {
    // Inputs that asked for more than the run gave them.
    for (const Impl::Replay& r : im.replays) {
      if (!r.pending) continue;
      char at[32];
      std::snprintf(at, sizeof at, "%.6f", r.next.time);
      err << "dbwsim: warning: " << r.file << ":" << r.next.line << ": frame at " << at
          << " s comes after the end of the run; it and the rest of the log were not sent\n";
    }
    std::set<std::string> warned;
    for (const auto& v : im.vehicles) {
      for (const auto& d : v->drivers) {
        // Several vehicles can share one scenario file, so each file is warned about only once.
        if (!warned.insert(d->scenario().file).second) continue;
        if (const ScenarioChange* late = d->pendingChange()) {
          char at[32];
          std::snprintf(at, sizeof at, "%g", late->at);
          err << "dbwsim: warning: " << d->scenario().file << ":" << late->setpoint_line
              << ": setpoint at " << at
              << " s comes after the end of the run; it and those after it were not applied\n";
        }
      }
    }
  }
  return all_ok && ok;
}

std::vector<VehicleIoSummary> RunIo::summary() const {
  const Impl& im = *impl_;
  // The topic statistics are read before mu is taken. frames_in counts what was published on the
  // vehicle's tx topic and frames_out on its rx topic, with the drops of both summed.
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
    // The last gear decoded from a report; empty if none arrived.
    s.final_gear = v->gear;
    out.push_back(s);
  }
  return out;
}

}  // namespace io
}  // namespace dbwsim
