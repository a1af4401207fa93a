/*
 * Implements nodes, clocks, logging and the init calls of the in-process ROS layer. Simulation
 * time lives in one atomic that the world-update hook writes and ROS-time clocks read. A node
 * checks its name, normalises its namespace, derives a dotted logger name and stores its remapping
 * rules; topic names are expanded against the namespace, then matched against those rules.
 */
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <rclcpp/rclcpp.hpp>
#include <stdexcept>

#include "dbwsim_compat/host.hh"
#include "gazebo/common/Events.hh"

namespace {
std::atomic<int64_t> g_sim_time_ns{0};

// The node-name rules of ROS 2, checked in its order.
void validate_node_name(const std::string& name) {
  using rclcpp::exceptions::InvalidNodeNameError;
  constexpr size_t kMaxLength = 255;
  if (name.empty()) throw InvalidNodeNameError(name.c_str(), "node name must not be empty", 0);
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_') {
      throw InvalidNodeNameError(
          name.c_str(), "node name must not contain characters other than alphanumerics or '_'", i);
    }
  }
  // The digit check comes after the character loop, so "1a-b" is reported for the '-' at index 2.
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    throw InvalidNodeNameError(name.c_str(), "node name must not start with a number", 0);
  }
  if (name.size() > kMaxLength) {
    throw InvalidNodeNameError(name.c_str(), "node name length should not exceed '255'",
                               kMaxLength - 1);
  }
}

// Adds a leading slash and strips trailing ones: "ns/" becomes "/ns", and "" or "///" become "/".
std::string normalise_namespace(const std::string& ns) {
  std::string out = ns;
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}
}  // namespace

namespace dbwsim_compat {
void setSimTime(const gazebo::common::Time& t) {
  g_sim_time_ns.store(static_cast<int64_t>(t.sec) * 1000000000LL + t.nsec,
                      std::memory_order_relaxed);
}

// The time is set before the event fires, so handlers reading ROS time see the new step.
void fireWorldUpdate(const gazebo::common::UpdateInfo& info) {
  setSimTime(info.simTime);
  gazebo::event::Events::worldUpdateBegin(info);
}
}  // namespace dbwsim_compat

namespace rclcpp {

Time Clock::now() const {
  // ROS time is the simulation time, zero until setSimTime first runs.
  if (type_ == RCL_ROS_TIME) return Time(g_sim_time_ns.load(std::memory_order_relaxed));
  const auto since_epoch = type_ == RCL_STEADY_TIME
                               ? std::chrono::steady_clock::now().time_since_epoch()
                               : std::chrono::system_clock::now().time_since_epoch();
  return Time(static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()));
}

Node::Node(const std::string& node_name, const NodeOptions& options)
    : Node(node_name, "/", options) {}

Node::Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options)
    : name_(node_name),
      namespace_(normalise_namespace(namespace_)),
      clock_(std::make_shared<Clock>(RCL_ROS_TIME)) {
  validate_node_name(name_);
  // Namespace "/a/b" and node "n" give the logger "a.b.n"; the root namespace gives "n".
  std::string logger_name = namespace_ == "/" ? std::string() : this->namespace_.substr(1);
  for (char& c : logger_name)
    if (c == '/') c = '.';
  logger_ = Logger(logger_name.empty() ? name_ : logger_name + "." + name_);

  const auto& args = options.arguments();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string rule = args[i];
    // A rule is the word after -r or --remap, or a bare argument.
    if ((rule == "-r" || rule == "--remap") && i + 1 < args.size()) rule = args[++i];
    const auto sep = rule.find(":=");
    // For "chatter:=/talk" in namespace "/ns" the stored pair is ("/ns/chatter", "/talk"); text
    // without ":=" or starting with "__" is skipped.
    if (sep == std::string::npos || rule.compare(0, 2, "__") == 0) continue;
    remaps_.emplace_back(expand(rule.substr(0, sep)), expand(rule.substr(sep + 2)));
  }
}

std::string Node::get_fully_qualified_name() const {
  return namespace_ == "/" ? "/" + name_ : namespace_ + "/" + name_;
}

// Relative names gain the namespace and "~" stands for the node itself: "~/scan" on node "n" in
// "/ns" gives "/ns/n/scan".
std::string Node::expand(const std::string& name) const {
  if (name.empty()) throw std::invalid_argument("topic name must not be empty");
  if (name[0] == '/') return name;
  if (name[0] == '~') {
    const std::string rest = name.size() > 2 ? name.substr(2) : std::string();
    return get_fully_qualified_name() + (rest.empty() ? "" : "/" + rest);
  }
  return namespace_ == "/" ? "/" + name : namespace_ + "/" + name;
}

// Only exact matches of the expanded name remap, and the first matching rule wins.
std::string Node::resolve_topic_name(const std::string& name) const {
  const std::string expanded = expand(name);
  for (const auto& rule : remaps_)
    if (rule.first == expanded) return rule.second;
  return expanded;
}

void init(int, char const* const[]) {}
void shutdown() {
  detail::Bus::instance().stop_executor();
}
bool ok() {
  return true;
}

namespace detail {

// Output longer than 1023 characters is cut short; the stamp is wall-clock time, not simulation
// time.
void log(Severity severity, const Logger& logger, const char* format, ...) {
  static const char* const names[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::fprintf(stderr, "[%s] [%lld.%09lld] [%s]: %s\n", names[static_cast<int>(severity)],
               ns / 1000000000LL, ns % 1000000000LL, logger.get_name(), text);
}

// Refuses only when an earlier call is recorded, less than duration_ms ago and not in the future:
// with 1000 ms and last at 5 s, 5.4 s is refused and 6 s allowed. The compare-and-swap lets one of
// several racing callers through.
bool throttle_allows(std::atomic<int64_t>& last_ns, const Clock& clock, int64_t duration_ms) {
  const int64_t now = clock.now().nanoseconds();
  int64_t last = last_ns.load(std::memory_order_relaxed);
  if (last != std::numeric_limits<int64_t>::min() && now - last < duration_ms * 1000000LL &&
      now >= last)
    return false;
  return last_ns.compare_exchange_strong(last, now);
}

}  // namespace detail
}  // namespace rclcpp
