/*
 * Reads YAML scenario files and turns them into the CAN command frames that drive a vehicle.
 * ScenarioEvents builds small YamlNode trees from yaml-cpp's parser events and hands each item of
 * the top-level setpoints list to a callback as soon as that item closes, so memory holds one
 * setpoint plus the rest of the document. Parser checks each setpoint into a Setpoint and then
 * checks the top-level keys. parseScenario and loadScenario keep every Setpoint, while
 * compileScenarioFile folds each one straight into a CompiledScenario: a time-ordered list of
 * per-channel changes, with their values pooled by kind. CommandDriver walks those changes as
 * framesDue is called with rising times and encodes the active channels with the platform's
 * codecs.
 */
#include "scenario.hh"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "input_file.hh"

namespace dbwsim {
namespace io {

namespace {

// Used to turn angle_deg and rate_deg values into the radians that SteeringSetpoint holds.
constexpr double kPi = 3.14159265358979323846;

// Bounds of what a scenario may ask of the reader. A file of 100,000 setpoints is about
// 4.4 MB and 1.3 million nodes, handed out one setpoint at a time.
constexpr size_t kMaxScenarioBytes = 64u * 1024 * 1024;
// Passed with kMaxScenarioBytes to BoundedInputBuf as its line and file size limits, so the input
// is capped before yaml-cpp reads it.
constexpr size_t kMaxScenarioLine = 1024 * 1024;
// Nodes held at once: the document outside the setpoints list, plus the setpoint being read.
constexpr size_t kMaxHeldNodes = 1000000;
// Nodes copied by aliases (*name) over the whole file: a few small anchors reused are fine,
// a chain of aliases that doubles at each level is not.
constexpr size_t kMaxAliasNodes = 100000;
// Times, like --duration: the longest run.
constexpr double kMaxSeconds = 1e9;

// The cast to unsigned char is needed because std::tolower is undefined for negative char values;
// it makes gear and turn_signal names case-insensitive.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Default stream precision gives six significant digits, so 57.18 prints as "57.18" and 1e9 as
// "1e+09" in error messages.
std::string trimNumber(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

// A YAML node as the scenario parser needs it: kind, the line it starts on, its scalar text
// and its children (a map's keys and values alternate). Built from yaml-cpp's events, so a
// scenario is read one setpoint at a time instead of as one document tree.
struct YamlNode {
  // kMissing marks a lookup that found nothing and tests false; kNull is an explicit YAML null,
  // which is present.
  enum class Kind { kMissing, kNull, kScalar, kSequence, kMap };
  Kind kind = Kind::kMissing;
  int line = 0;      // 1-based; 0 when unknown
  // Summed by ScenarioEvents::close from the children's counts; the node limits and the alias
  // limit are charged from it.
  size_t count = 1;  // nodes in this subtree, this one included
  std::string scalar;
  std::vector<YamlNode> items;

  explicit operator bool() const { return kind != Kind::kMissing; }
  bool IsNull() const { return kind == Kind::kNull; }
  bool IsScalar() const { return kind == Kind::kScalar; }
  bool IsSequence() const { return kind == Kind::kSequence; }
  bool IsMap() const { return kind == Kind::kMap; }
  const std::string& Scalar() const { return scalar; }
  // A map's items hold key and value alternately, so a map of 3 keys has 6 items and a size of 3.
  size_t size() const { return IsMap() ? items.size() / 2 : items.size(); }
  const YamlNode& key(size_t i) const { return items[2 * i]; }
  const YamlNode& value(size_t i) const { return items[2 * i + 1]; }

  /// The value of a map's key, or a missing node.
  const YamlNode& operator[](const std::string& name) const {
    // A static empty node lets lookups chain, as in sp["at"] on a non-map, without a null check.
    static const YamlNode missing;
    if (!IsMap()) return missing;
    // Linear search that returns the first matching key; checkMap rejects duplicate keys, so the
    // first match is the only one in checked maps.
    for (size_t i = 0; i < size(); ++i) {
      if (key(i).IsScalar() && key(i).scalar == name) return value(i);
    }
    return missing;
  }

  /// The scalar converted as yaml-cpp converts it. @throws YAML::Exception when it does not
  /// convert.
  template <typename T>
  T as() const {
    // Goes through a temporary YAML::Node so that numbers and booleans accept exactly the
    // spellings yaml-cpp's own conversions accept.
    return YAML::Node(scalar).as<T>();
  }
};

// Builds YamlNodes from parser events. The items of the top-level "setpoints" list are handed
// to `each` as soon as they are complete and not kept.
class ScenarioEvents : public YAML::EventHandler {
 public:
  // `each` runs during parsing, so an error it throws stops the parse at that setpoint.
  ScenarioEvents(std::string file, std::function<void(const YamlNode&)> each)
      : file_(std::move(file)), each_(std::move(each)) {}

  YamlNode root;
  // Counts setpoints handed to `each`; it grows as the list is streamed.
  size_t streamed = 0;  // setpoints handed out

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode n;
    n.kind = YamlNode::Kind::kNull;
    // yaml-cpp marks are 0-based, hence the + 1 here and in every handler.
    n.line = mark.line + 1;
    hold(1, mark);
    finish(std::move(n), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An alias copies its anchor's whole subtree; e.g. an anchor of 10 nodes aliased 3 times adds
    // 30 to alias_nodes_, and a chain that doubles at each level soon passes kMaxAliasNodes.
    const auto found = anchors_.find(anchor);
    const size_t copied = found == anchors_.end() ? 1 : found->second.count;
    alias_nodes_ += copied;
    if (alias_nodes_ > kMaxAliasNodes) {
      throw InputError(file_, mark.line + 1,
                       "aliases copy more than " + std::to_string(kMaxAliasNodes) +
                           " nodes in all; write the values out instead of nesting aliases");
    }
    hold(copied, mark);
    // An alias to an unknown anchor becomes a null node, charged as 1 node.
    YamlNode n = found == anchors_.end() ? YamlNode() : found->second;
    if (!n) n.kind = YamlNode::Kind::kNull;
    n.line = mark.line + 1;
    // Passed with NullAnchor so the alias does not re-register the anchor it copied.
    finish(std::move(n), YAML::NullAnchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode n;
    n.kind = YamlNode::Kind::kScalar;
    n.line = mark.line + 1;
    n.scalar = value;
    hold(1, mark);
    finish(std::move(n), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::kSequence, mark, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::kMap, mark, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // A container still being filled, with the anchor it gets once it closes.
  struct Open {
    YamlNode node;
    YAML::anchor_t anchor;
  };

  void open(YamlNode::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    YamlNode n;
    n.kind = kind;
    n.line = mark.line + 1;
    hold(1, mark);
    // Children are appended in finish() while this entry is on top of the stack.
    stack_.push_back({std::move(n), anchor});
  }

  void close() {
    // Moved out before popping so finish() sees the parent as the top of the stack.
    Open top = std::move(stack_.back());
    stack_.pop_back();
    // The count covers the whole subtree, which the alias limit and the release of held_ after a
    // setpoint both rely on.
    for (const YamlNode& item : top.node.items) top.node.count += item.count;
    finish(std::move(top.node), top.anchor);
  }

  // Counts nodes coming into memory; held_ drops again when a setpoint is handed out.
  void hold(size_t nodes, const YAML::Mark& mark) {
    // held_ includes anchor copies and aliases, so the limit bounds memory rather than the number
    // of lines.
    held_ += nodes;
    if (held_ > kMaxHeldNodes) {
      throw InputError(file_, mark.line + 1,
                       "more than " + std::to_string(kMaxHeldNodes) +
                           " YAML nodes outside the setpoints list or in one setpoint");
    }
  }

  // The setpoints list itself: the value of the key "setpoints" of the top-level map.
  bool inSetpoints() const {
    // Only a sequence directly under the top-level map qualifies, so a "setpoints" key deeper in
    // the document is kept like any other value.
    if (stack_.size() != 2 || !stack_[0].node.IsMap() || !stack_[1].node.IsSequence()) {
      return false;
    }
    const auto& items = stack_[0].node.items;
    // An odd item count means the map holds a key whose value is still open, which is the sequence
    // on top; that key must be "setpoints".
    return items.size() % 2 == 1 && items.back().IsScalar() && items.back().scalar == "setpoints";
  }

  // Sends a closed node to one of three places: the root when no container is open, the setpoint
  // callback when its parent is the setpoints list, or the items of the container on top.
  void finish(YamlNode n, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      // The anchor's copy is held too.
      held_ += n.count;
      // Stores a full copy, so a later alias can be rebuilt even after the original has been
      // streamed away.
      anchors_[anchor] = n;
    }
    if (stack_.empty()) {
      root = std::move(n);
    } else if (inSetpoints()) {
      // Only the count is kept: the list stays non-empty to the checks that follow.
      each_(n);
      // The min() keeps held_ from wrapping below zero if less was charged than the subtree's
      // count.
      held_ -= std::min(held_, n.count);
      ++streamed;
      // A single placeholder makes a streamed list read as size 1, so an empty list (size 0) stays
      // distinguishable from a non-empty one.
      if (stack_[1].node.items.empty()) stack_[1].node.items.push_back(YamlNode());
    } else {
      stack_.back().node.items.push_back(std::move(n));
    }
  }

  std::string file_;
  std::function<void(const YamlNode&)> each_;
  size_t held_ = 0;
  size_t alias_nodes_ = 0;
  std::vector<Open> stack_;
  std::map<YAML::anchor_t, YamlNode> anchors_;
};

class Parser {
 public:
  explicit Parser(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const YamlNode& at, const std::string& problem) const {
    throw InputError(file_, lineOf(at), problem);
  }

  static int lineOf(const YamlNode& n) { return n.line; }

  std::string describe(const YamlNode& n) const {
    if (n.IsNull()) return "nothing";
    if (n.IsMap()) return "a mapping";
    if (n.IsSequence()) return "a list";
    return "\"" + excerpt(n.Scalar()) + "\"";
  }

  double number(const YamlNode& n, const std::string& what) const {
    // Non-scalars are rejected before conversion so the message can say "a mapping" or "a list"
    // instead of a conversion error.
    if (!n.IsScalar()) fail(n, what + " must be a number, got " + describe(n));
    double v = 0.0;
    try {
      v = n.as<double>();
    } catch (const YAML::Exception&) {
      fail(n, what + " must be a number, got " + describe(n));
    }
    // Infinite or NaN results are rejected, so every returned number is finite.
    if (!std::isfinite(v)) fail(n, what + " must be a finite number, got " + describe(n));
    return v;
  }

  double ranged(const YamlNode& n, const std::string& what, double lo, double hi,
                const std::string& unit) const {
    const double v = number(n, what);
    // Both bounds are inclusive; e.g. brake 1.5 fails with "brake 1.5 is out of range 0 .. 1".
    if (v < lo || v > hi) {
      fail(n, what + " " + trimNumber(v) + " is out of range " + trimNumber(lo) + " .. " +
                  trimNumber(hi) + (unit.empty() ? "" : " " + unit));
    }
    return v;
  }

  bool boolean(const YamlNode& n, const std::string& what) const {
    if (!n.IsScalar()) fail(n, what + " must be true or false, got " + describe(n));
    try {
      return n.as<bool>();
    } catch (const YAML::Exception&) {
      fail(n, what + " must be true or false, got " + describe(n));
    }
  }

  std::string text(const YamlNode& n, const std::string& what) const {
    if (!n.IsScalar()) fail(n, what + " must be a text, got " + describe(n));
    return n.Scalar();
  }

  /// Checks that `map` is a mapping whose keys are all in `allowed` and appear once.
  void checkMap(const YamlNode& map, const std::string& what,
                std::initializer_list<const char*> allowed) const {
    // Also rejects non-string keys and repeated keys; without the duplicate check, operator[]
    // would silently take the first of two values.
    if (!map.IsMap()) fail(map, what + " must be a mapping, got " + describe(map));
    std::set<std::string> seen;
    for (size_t i = 0; i < map.size(); ++i) {
      const YamlNode& key = map.key(i);
      if (!key.IsScalar()) fail(key, "keys of " + what + " must be names");
      const std::string k = key.Scalar();
      if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; }) ==
          allowed.end()) {
        std::string list;
        // The message lists every allowed key in the order given, separated by commas.
        for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
        fail(key,
             "unknown key \"" + excerpt(k) + "\" in " + what + " (expected one of: " + list + ")");
      }
      if (!seen.insert(k).second) fail(key, "duplicate key \"" + excerpt(k) + "\" in " + what);
    }
  }

  // Any setting may be the bare word "release" instead of a value; that is tested before its own
  // parser runs.
  static bool isRelease(const YamlNode& n) { return n.IsScalar() && n.Scalar() == "release"; }

  // The key node of `name` inside `map` (for its line), or the map itself.
  static const YamlNode& keyNode(const YamlNode& map, const std::string& name) {
    for (size_t i = 0; i < map.size(); ++i) {
      if (map.key(i).IsScalar() && map.key(i).Scalar() == name) return map.key(i);
    }
    return map;
  }

  template <typename T, typename F>
  void setting(const YamlNode& sp, const char* name, Setting<T>& out, F parse) const {
    const YamlNode& v = sp[name];
    if (!v) return;
    out.line = lineOf(keyNode(sp, name));
    if (isRelease(v)) {
      out.action = Setting<T>::Action::kRelease;
      return;
    }
    out.action = Setting<T>::Action::kSet;
    out.value = parse(v);
  }

  BrakeSetpoint brake(const YamlNode& v) const {
    BrakeSetpoint b;
    // A bare number is a brake fraction: "brake: 0.3" equals "brake: {fraction: 0.3}".
    if (v.IsScalar()) {
      b.form = BrakeForm::kFraction;
      b.value = ranged(v, "brake", 0.0, 1.0, "");
      return b;
    }
    checkMap(v, "brake", {"pedal", "fraction", "torque", "decel"});
    // checkMap has already limited the keys to the four forms, so exactly one key means exactly
    // one form.
    if (v.size() != 1) fail(v, "brake takes exactly one of pedal, fraction, torque, decel");
    const std::string k = v.key(0).Scalar();
    const YamlNode& x = v.value(0);
    if (k == "pedal") {
      b.form = BrakeForm::kPedal;
      b.value = ranged(x, "brake pedal", 0.0, 1.0, "");
    } else if (k == "fraction") {
      b.form = BrakeForm::kFraction;
      b.value = ranged(x, "brake fraction", 0.0, 1.0, "");
    } else if (k == "torque") {
      b.form = BrakeForm::kTorque;
      b.value = ranged(x, "brake torque", 0.0, 65535.0, "N·m");
    } else {
      b.form = BrakeForm::kDecel;
      b.value = ranged(x, "brake decel", 0.0, 65.535, "m/s^2");
    }
    return b;
  }

  ThrottleSetpoint throttle(const YamlNode& v) const {
    ThrottleSetpoint t;
    if (v.IsScalar()) {
      // A bare number leaves t.pedal at its default and sets only the value.
      t.value = ranged(v, "throttle", 0.0, 1.0, "");
      return t;
    }
    checkMap(v, "throttle", {"pedal", "fraction"});
    if (v.size() != 1) fail(v, "throttle takes exactly one of pedal, fraction");
    const std::string k = v.key(0).Scalar();
    t.pedal = k == "pedal";
    // k is "pedal" or "fraction" here, which gives the messages "throttle pedal" and "throttle
    // fraction".
    t.value = ranged(v.value(0), "throttle " + k, 0.0, 1.0, "");
    return t;
  }

  SteeringSetpoint steering(const YamlNode& v) const {
    checkMap(v, "steering", {"angle", "angle_deg", "rate", "rate_deg"});
    SteeringSetpoint s;
    const bool rad = static_cast<bool>(v["angle"]);
    const bool deg = static_cast<bool>(v["angle_deg"]);
    // Exactly one of angle or angle_deg is required; giving both or neither fails.
    if (rad == deg) fail(v, "steering takes exactly one of angle (rad) or angle_deg");
    // Limits of the 16-bit angle field (0.1 deg) and the 8-bit rate field (2 deg/s).
    if (rad) s.angle = ranged(v["angle"], "steering angle", -57.18, 57.18, "rad");
    if (deg) {
      s.angle = ranged(v["angle_deg"], "steering angle_deg", -3276.7, 3276.7, "deg") * kPi / 180;
    }
    // Rate is optional; when absent, s.rate keeps its default.
    if (v["rate"] && v["rate_deg"]) fail(v, "steering takes rate (rad/s) or rate_deg, not both");
    if (v["rate"]) s.rate = ranged(v["rate"], "steering rate", 0.0, 8.9, "rad/s");
    if (v["rate_deg"]) {
      // 510 deg/s matches the 8.9 rad/s bound of the radian form.
      s.rate = ranged(v["rate_deg"], "steering rate_deg", 0.0, 510.0, "deg/s") * kPi / 180;
    }
    return s;
  }

  int gear(const YamlNode& v) const {
    const std::string g = lower(text(v, "gear"));
    // "release" never reaches here, because setting() handles it first; it is still listed in the
    // message as a valid choice.
    if (g == "park") return 1;
    if (g == "reverse") return 2;
    if (g == "neutral") return 3;
    if (g == "drive") return 4;
    if (g == "low") return 5;
    fail(v, "gear must be park, reverse, neutral, drive, low or release, got " + describe(v));
  }

  int turnSignal(const YamlNode& v) const {
    const std::string s = lower(text(v, "turn_signal"));
    if (s == "none") return 0;
    if (s == "left") return 1;
    if (s == "right") return 2;
    fail(v, "turn_signal must be none, left, right or release, got " + describe(v));
  }

  // A signed 16-bit field value in the unit `scale` per count.
  double int16Field(const YamlNode& n, const std::string& what, double scale,
                    const std::string& unit) const {
    // The range is what a signed 16-bit count allows; e.g. speed at 0.0025 m/s per count gives
    // -81.92 .. 81.9175 m/s.
    return ranged(n, what, -32768 * scale, 32767 * scale, unit);
  }

  gazebo::MsgKivCmd kiv(const YamlNode& v) const {
    checkMap(v, "kiv",
             {"speed", "accel", "yaw_rate", "curvature", "enable_pedals", "enable_steering",
              "enable_shifting", "shift_from_park", "coast_decel"});
    gazebo::MsgKivCmd k;
    // Speed and accel share linear_cmd, and yaw_rate and curvature share yaw_cmd, so each pair is
    // mutually exclusive.
    if (v["speed"] && v["accel"]) fail(v, "kiv takes speed or accel, not both");
    if (v["yaw_rate"] && v["curvature"]) fail(v, "kiv takes yaw_rate or curvature, not both");
    if (!v["speed"] && !v["accel"] && !v["yaw_rate"] && !v["curvature"]) {
      fail(v, "kiv needs at least one of speed, accel, yaw_rate, curvature");
    }
    if (v["speed"]) k.linear_cmd = int16Field(v["speed"], "kiv speed", 0.0025, "m/s");
    if (v["accel"]) {
      // accel and curvature switch the mode fields to 1; speed and yaw_rate leave them at their
      // defaults.
      k.pedals_mode = 1;
      k.linear_cmd = int16Field(v["accel"], "kiv accel", 0.0005, "m/s^2");
    }
    if (v["yaw_rate"]) k.yaw_cmd = int16Field(v["yaw_rate"], "kiv yaw_rate", 0.00025, "rad/s");
    if (v["curvature"]) {
      k.steering_mode = 1;
      k.yaw_cmd = int16Field(v["curvature"], "kiv curvature", 0.0000061, "1/m");
    }
    // The enable flags default to the commands that were given, then the explicit keys below
    // override them; e.g. {speed: 5} enables pedals only.
    k.enable_pedals = v["speed"] || v["accel"];
    k.enable_steering = v["yaw_rate"] || v["curvature"];
    if (v["enable_pedals"]) k.enable_pedals = boolean(v["enable_pedals"], "kiv enable_pedals");
    if (v["enable_steering"]) {
      k.enable_steering = boolean(v["enable_steering"], "kiv enable_steering");
    }
    if (v["enable_shifting"]) {
      k.enable_shifting = boolean(v["enable_shifting"], "kiv enable_shifting");
    }
    if (v["shift_from_park"]) {
      k.shift_from_park = boolean(v["shift_from_park"], "kiv shift_from_park");
    }
    if (v["coast_decel"]) k.coast_decel = boolean(v["coast_decel"], "kiv coast_decel");
    return k;
  }

  gazebo::MsgKivCfg kivLimits(const YamlNode& v) const {
    checkMap(v, "kiv_limits",
             {"linear_accel", "linear_decel", "lateral_accel", "angular_accel",
              "jerk_limit_throttle", "jerk_limit_brake"});
    gazebo::MsgKivCfg c;
    // Each limit ranges from 0 to 255 counts of its scale, e.g. linear_accel up to 6.375 m/s^2;
    // absent keys keep MsgKivCfg's defaults.
    auto field = [&](const char* key, double scale, const char* unit, double& out) {
      if (v[key]) out = ranged(v[key], std::string("kiv_limits ") + key, 0.0, 255 * scale, unit);
    };
    field("linear_accel", 0.025, "m/s^2", c.linear_accel);
    field("linear_decel", 0.025, "m/s^2", c.linear_decel);
    field("lateral_accel", 0.05, "m/s^2", c.lateral_accel);
    field("angular_accel", 0.02, "rad/s^2", c.angular_accel);
    field("jerk_limit_throttle", 0.1, "m/s^3", c.jerk_limit_throttle);
    field("jerk_limit_brake", 0.1, "m/s^3", c.jerk_limit_brake);
    return c;
  }

  Setpoint setpoint(const YamlNode& sp) const {
    checkMap(sp, "setpoint",
             {"at", "brake", "throttle", "steering", "gear", "turn_signal", "kiv", "kiv_limits"});
    Setpoint s;
    // The setpoint's line is that of its mapping, which CompiledScenario keeps next to each
    // setting's own line.
    s.line = lineOf(sp);
    if (!sp["at"]) fail(sp, "setpoint has no \"at\" time");
    s.at = number(sp["at"], "at");
    // at must lie in 0 .. kMaxSeconds; every setting below is optional.
    if (s.at < 0) fail(sp["at"], "at must not be negative, got " + trimNumber(s.at));
    if (s.at > kMaxSeconds) {
      fail(sp["at"], "at " + trimNumber(s.at) + " s is beyond the longest run (1e9 s)");
    }
    setting(sp, "brake", s.brake, [&](const YamlNode& v) { return brake(v); });
    setting(sp, "throttle", s.throttle, [&](const YamlNode& v) { return throttle(v); });
    setting(sp, "steering", s.steering, [&](const YamlNode& v) { return steering(v); });
    setting(sp, "gear", s.gear, [&](const YamlNode& v) { return gear(v); });
    setting(sp, "turn_signal", s.turn_signal, [&](const YamlNode& v) { return turnSignal(v); });
    setting(sp, "kiv", s.kiv, [&](const YamlNode& v) { return kiv(v); });
    setting(sp, "kiv_limits", s.kiv_limits, [&](const YamlNode& v) { return kivLimits(v); });
    return s;
  }

  /// Reads a scenario from `in`, handing each setpoint to `each` as soon as it is read;
  /// returns the scenario without its setpoints.
  Scenario scenario(std::istream& in, const std::function<void(Setpoint&&)>& each) const {
    // last_at stays 0 when no setpoint is read, which suggestedDuration relies on.
    double last_at = 0.0;
    bool any = false;
    ScenarioEvents events(file_, [&](const YamlNode& sp) {
      Setpoint s = setpoint(sp);
      // Equal times are allowed; e.g. at 3 followed by at 2 fails, but 3 followed by 3 does not.
      // The first setpoint may start at any time.
      if (any && s.at < last_at) {
        fail(sp["at"], "time goes backwards: at " + trimNumber(s.at) +
                           " is earlier than the setpoint before (" + trimNumber(last_at) + ")");
      }
      any = true;
      last_at = s.at;
      each(std::move(s));
    });
    try {
      YAML::Parser parser(in);
      // Only the first YAML document of the stream is read.
      parser.HandleNextDocument(events);
    } catch (const YAML::Exception& e) {
      throw InputError(file_, e.mark.is_null() ? 0 : e.mark.line + 1, e.msg);
    }
    const YamlNode& root = events.root;
    if (!root.IsMap()) {
      // An empty file or a null document has no useful line, so 0 is reported.
      throw InputError(file_, root.IsNull() || !root ? 0 : lineOf(root),
                       "a scenario is a mapping with a \"setpoints\" list");
    }
    // seed and faults belong to the run's fault plan, read on their own (sim/faults).
    checkMap(root, "the scenario", {"name", "duration", "setpoints", "seed", "faults"});
    Scenario sc;
    sc.file = file_;
    if (root["name"]) sc.name = text(root["name"], "name");
    if (root["duration"]) {
      sc.duration = number(root["duration"], "duration");
      if (sc.duration <= 0) fail(root["duration"], "duration must be positive");
      if (sc.duration > kMaxSeconds) {
        fail(root["duration"],
             "duration " + trimNumber(sc.duration) + " s is beyond the longest run (1e9 s)");
      }
    }
    const YamlNode& list = root["setpoints"];
    // A scenario made only of faults is valid and has no setpoints; last_at stays 0.
    if (!list && root["faults"]) return sc;  // a scenario of faults alone
    if (!list) throw InputError(file_, 0, "the scenario has no \"setpoints\" list");
    // Because of the streaming placeholder, any non-empty list has size 1 here, so size 0 means
    // the list was written empty.
    if (!list.IsSequence() || list.size() == 0) {
      fail(list, "setpoints must be a non-empty list, got " + describe(list));
    }
    sc.last_at = last_at;
    return sc;
  }

 private:
  std::string file_;
};

}  // namespace

double Scenario::suggestedDuration() const {
  if (duration > 0) return duration;
  // With no setpoints and last_at 0 it returns 0; e.g. a last setpoint at 12.5 s without a
  // duration gives 13.5 s.
  return setpoints.empty() && last_at == 0.0 ? 0.0 : last_at + 1.0;
}

Scenario parseScenario(const std::string& text, const std::string& file) {
  std::istringstream in(text);
  Scenario sc;
  // The setpoints are gathered into a separate object because scenario() builds and returns the
  // head only after all the callbacks have run.
  Scenario head =
      Parser(file).scenario(in, [&](Setpoint&& s) { sc.setpoints.push_back(std::move(s)); });
  head.setpoints = std::move(sc.setpoints);
  return head;
}

Scenario loadScenario(const std::string& path) {
  // Unlike parseScenario, the file is read through the size and line limits.
  BoundedInputBuf buf(path, kMaxScenarioBytes, kMaxScenarioLine);
  std::istream in(&buf);
  Scenario sc;
  Scenario head =
      Parser(path).scenario(in, [&](Setpoint&& s) { sc.setpoints.push_back(std::move(s)); });
  head.setpoints = std::move(sc.setpoints);
  return head;
}

void CompiledScenario::add(const Setpoint& s) {
  using Channel = ScenarioChange::Channel;
  // Kept settings add no change; a set or release adds one entry that carries the setpoint time,
  // both lines, and the release flag.
  const auto change = [&](Channel channel, const auto& setting, uint32_t value) {
    using Action = typename std::decay_t<decltype(setting)>::Action;
    if (setting.action == Action::kKeep) return;
    changes.push_back(
        {s.at, setting.line, s.line, channel, setting.action == Action::kRelease, value});
  };
  // Set values go into the pool of their kind and the change stores the index; releases store 0
  // and push nothing.
  const auto pooled = [](auto& pool, const auto& setting) {
    using Action = typename std::decay_t<decltype(setting)>::Action;
    if (setting.action != Action::kSet) return uint32_t{0};
    pool.push_back(setting.value);
    return static_cast<uint32_t>(pool.size() - 1);
  };
  // pooled() is evaluated before change() and pushes only for kSet, so a change's index always
  // points at its own value.
  change(Channel::kBrake, s.brake, pooled(brakes, s.brake));
  change(Channel::kThrottle, s.throttle, pooled(throttles, s.throttle));
  change(Channel::kSteering, s.steering, pooled(steerings, s.steering));
  // Gear and turn signal codes fit in the change itself, so they are not pooled; for a release the
  // value is unused.
  change(Channel::kGear, s.gear, static_cast<uint32_t>(s.gear.value));
  change(Channel::kTurnSignal, s.turn_signal, static_cast<uint32_t>(s.turn_signal.value));
  change(Channel::kKiv, s.kiv, pooled(kivs, s.kiv));
  change(Channel::kKivLimits, s.kiv_limits, pooled(kiv_limits, s.kiv_limits));
  // Each add raises last_at, so compileScenarioFile needs no final pass to find it.
  last_at = s.at;
}

double CompiledScenario::suggestedDuration() const {
  if (duration > 0) return duration;
  // Unlike Scenario::suggestedDuration, this never returns 0: a compile without setpoints suggests
  // 1 s.
  return last_at + 1.0;
}

CompiledScenario compileScenario(const Scenario& scenario) {
  CompiledScenario c;
  c.file = scenario.file;
  c.name = scenario.name;
  c.duration = scenario.duration;
  for (const Setpoint& s : scenario.setpoints) c.add(s);
  // Without setpoints, last_at comes from the scenario itself, which is 0 for a faults-only
  // scenario.
  c.last_at = scenario.setpoints.empty() ? scenario.last_at : scenario.setpoints.back().at;
  return c;
}

CompiledScenario compileScenarioFile(const std::string& path, const std::atomic<bool>* stop) {
  CompiledScenario c;
  size_t count = 0;
  Scenario head;
  try {
    // stop is also passed to the buffer, whose InputInterrupted is turned into ScenarioInterrupted
    // below.
    BoundedInputBuf buf(path, kMaxScenarioBytes, kMaxScenarioLine, stop);
    std::istream in(&buf);
    head = Parser(path).scenario(in, [&](Setpoint&& s) {
      c.add(s);
      // Checks stop once every 1024 setpoints, so an interrupt stops even a large file soon
      // without testing the flag on each one.
      if (stop && ++count % 1024 == 0 && stop->load()) throw ScenarioInterrupted();
    });
  } catch (const InputInterrupted&) {
    throw ScenarioInterrupted();
  }
  c.file = head.file;
  c.name = head.name;
  c.duration = head.duration;
  // The vector grew one push at a time while streaming; this releases the spare capacity, since
  // the compiled scenario is then only read.
  c.changes.shrink_to_fit();
  return c;
}

CommandDriver::CommandDriver(Platform platform, Scenario scenario)
    : CommandDriver(platform, std::make_shared<const CompiledScenario>(compileScenario(scenario))) {
}

CommandDriver::CommandDriver(Platform platform, std::shared_ptr<const CompiledScenario> scenario)
    : codecs_(codecsFor(platform)), scenario_(std::move(scenario)) {
  // Fails at construction, before the run starts, when the platform has no codecs.
  if (!codecs_) {
    throw InputError(scenario_->file, 0,
                     std::string("platform ") + platformName(platform) +
                         " has no CAN frame codecs to send a scenario with");
  }
  // Every brake form a scenario sets is checked up front, so a form the platform cannot encode is
  // an input error naming its line, not a failure mid-run.
  for (const ScenarioChange& c : scenario_->changes) {
    if (c.channel != ScenarioChange::Channel::kBrake || c.release) continue;
    const BrakeForm form = scenario_->brakes[c.value].form;
    if (!codecs_->brake_forms[static_cast<int>(form)]) {
      std::string forms;
      // The message lists the forms this platform does accept, to suggest a replacement.
      for (int i = 0; i < 4; ++i) {
        if (!codecs_->brake_forms[i]) continue;
        forms += std::string(forms.empty() ? "" : ", ") + brakeFormName(static_cast<BrakeForm>(i));
      }
      throw InputError(scenario_->file, c.line,
                       std::string("platform ") + platformName(platform) +
                           " cannot be sent a brake " + brakeFormName(form) +
                           " command (it reads: " + forms + ")");
    }
  }
}

template <typename T>
void CommandDriver::apply(Channel<T>& ch, bool release, const T& value) {
  // A release keeps the last value, so the release frame can use the same brake form or throttle
  // pedal flag; releasing a channel that is not active does nothing.
  if (!release) {
    ch.active = true;
    ch.release_pending = false;
    ch.value = value;
  } else if (ch.active) {
    ch.active = false;
    ch.release_pending = true;
  }
}

std::vector<can_msgs::msg::Frame> CommandDriver::framesDue(double t) {
  constexpr double kEps = 1e-6;
  std::vector<can_msgs::msg::Frame> out;
  // Frames go out at most once per kPeriod; next_tick_ is the index of the next period boundary,
  // and kEps absorbs rounding from summed step sizes.
  if (t + kEps < static_cast<double>(next_tick_) * kPeriod) return out;
  // E.g. t equal to 2.5 periods sets next_tick_ to 3, so calls before 3 periods return nothing.
  next_tick_ = static_cast<int64_t>(std::floor((t + kEps) / kPeriod)) + 1;

  using Ch = ScenarioChange::Channel;
  const CompiledScenario& sc = *scenario_;
  // All changes up to t are applied in order, so a later change at the same time overrides an
  // earlier one on the same channel.
  while (next_change_ < sc.changes.size() && sc.changes[next_change_].at <= t + kEps) {
    const ScenarioChange& c = sc.changes[next_change_++];
    switch (c.channel) {
      case Ch::kBrake:
        apply(brake_, c.release, c.release ? BrakeSetpoint() : sc.brakes[c.value]);
        break;
      case Ch::kThrottle:
        apply(throttle_, c.release, c.release ? ThrottleSetpoint() : sc.throttles[c.value]);
        break;
      case Ch::kSteering:
        apply(steering_, c.release, c.release ? SteeringSetpoint() : sc.steerings[c.value]);
        break;
      case Ch::kGear:
        apply(gear_, c.release, static_cast<int>(c.value));
        break;
      case Ch::kTurnSignal:
        apply(turn_signal_, c.release, static_cast<int>(c.value));
        break;
      case Ch::kKiv:
        apply(kiv_, c.release, c.release ? gazebo::MsgKivCmd() : sc.kivs[c.value]);
        break;
      case Ch::kKivLimits:
        apply(kiv_limits_, c.release, c.release ? gazebo::MsgKivCfg() : sc.kiv_limits[c.value]);
        break;
    }
  }

  // Active channels are sent on every tick, not only when they change; a released brake, throttle,
  // steering or kiv is sent once with value 0 and disabled.
  if (brake_.active) {
    out.push_back(codecs_->brake(brake_.value.form, brake_.value.value, true));
  } else if (brake_.release_pending) {
    out.push_back(codecs_->brake(brake_.value.form, 0.0, false));
  }
  if (throttle_.active) {
    out.push_back(codecs_->throttle(throttle_.value.pedal, throttle_.value.value, true));
  } else if (throttle_.release_pending) {
    out.push_back(codecs_->throttle(throttle_.value.pedal, 0.0, false));
  }
  if (steering_.active) {
    out.push_back(codecs_->steering(steering_.value.angle, steering_.value.rate, true));
  } else if (steering_.release_pending) {
    out.push_back(codecs_->steering(0.0, 0.0, false));
  }
  // Gear, turn signal and kiv limits send nothing on release; they just stop being sent.
  if (gear_.active) out.push_back(codecs_->gear(gear_.value));
  if (turn_signal_.active) out.push_back(codecs_->turn_signal(turn_signal_.value));
  if (kiv_limits_.active) out.push_back(kivCfgFrame(kiv_limits_.value));
  if (kiv_.active) {
    out.push_back(kivCmdFrame(kiv_.value));
  } else if (kiv_.release_pending) {
    out.push_back(kivCmdFrame(gazebo::MsgKivCmd{}));
  }
  // Pending releases are cleared after one tick, so each release frame goes out exactly once.
  brake_.release_pending = throttle_.release_pending = steering_.release_pending = false;
  gear_.release_pending = turn_signal_.release_pending = false;
  kiv_.release_pending = kiv_limits_.release_pending = false;

  // Every frame of a tick carries the same stamp, the time t passed in.
  const builtin_interfaces::msg::Time stamp = stampFromSeconds(t);
  for (auto& f : out) f.header.stamp = stamp;
  return out;
}

}  // namespace io
}  // namespace dbwsim
