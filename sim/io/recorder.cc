#include "recorder.hh"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "candump.hh"

namespace dbwsim {
namespace io {

namespace {

// ",<v>" with a fixed number of decimals; a value that rounds to zero is written without a
// minus sign.
void appendFixed(std::string& s, double v, int decimals) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, ",%.*f", decimals, v);
  if (buf[1] == '-' && std::strspn(buf + 2, "0.") == static_cast<size_t>(n - 2)) {
    n = std::snprintf(buf, sizeof buf, ",%.*f", decimals, 0.0);
  }
  s.append(buf, static_cast<size_t>(n));
}

// A text field, quoted (RFC 4180) only when it holds a comma, a quote or a line break.
void appendCsvText(std::string& s, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    s += text;
    return;
  }
  s += '"';
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
}

std::string stampText(const builtin_interfaces::msg::Time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%06u", static_cast<int>(t.sec),
                static_cast<unsigned>(t.nanosec / 1000u));
  return buf;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  out_.open(partialPath(), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out_) {
    throw InputError(path_, 0, "cannot create " + partialPath() + ": " + std::strerror(errno));
  }
  std::remove(path_.c_str());
}

OutputFile::~OutputFile() {
  if (!done_) abandon();
}

bool OutputFile::commit(std::string& error) {
  if (done_) return true;
  done_ = true;
  out_.flush();
  const bool good = static_cast<bool>(out_);
  out_.close();
  if (!good || out_.fail()) {
    error = path_ + ": write error on " + partialPath();
    return false;
  }
  if (std::rename(partialPath().c_str(), path_.c_str()) != 0) {
    error = path_ + ": cannot rename " + partialPath() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void OutputFile::abandon() {
  if (done_) return;
  done_ = true;
  out_.close();
}

const char* const kOdomCsvHeader =
    "vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame";

std::string formatOdomRow(const std::string& vehicle, const nav_msgs::msg::Odometry& odom) {
  std::string s = vehicle + "," + stampText(odom.header.stamp);
  const auto& p = odom.pose.pose.position;
  const auto& q = odom.pose.pose.orientation;
  const auto& v = odom.twist.twist.linear;
  const auto& w = odom.twist.twist.angular;
  appendFixed(s, p.x, 6);
  appendFixed(s, p.y, 6);
  appendFixed(s, p.z, 6);
  appendFixed(s, q.x, 9);
  appendFixed(s, q.y, 9);
  appendFixed(s, q.z, 9);
  appendFixed(s, q.w, 9);
  appendFixed(s, v.x, 6);
  appendFixed(s, v.y, 6);
  appendFixed(s, v.z, 6);
  appendFixed(s, w.x, 6);
  appendFixed(s, w.y, 6);
  appendFixed(s, w.z, 6);
  s += ',';
  appendCsvText(s, odom.child_frame_id);
  return s;
}

const char* const kSignalsCsvHeader = "vehicle,time,x,y,yaw,speed,steering_angle,gear";

std::string formatSignalsRow(const std::string& vehicle, const nav_msgs::msg::Odometry& odom,
                             std::optional<double> steering_angle, std::optional<int> gear) {
  std::string s = vehicle + "," + stampText(odom.header.stamp);
  const auto& p = odom.pose.pose.position;
  const auto& q = odom.pose.pose.orientation;
  const double yaw = std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z));
  appendFixed(s, p.x, 6);
  appendFixed(s, p.y, 6);
  appendFixed(s, yaw, 6);
  appendFixed(s, odom.twist.twist.linear.x, 6);
  if (steering_angle) {
    appendFixed(s, *steering_angle, 6);
  } else {
    s += ',';
  }
  s += ',';
  if (gear) s += std::to_string(*gear);
  return s;
}

}  // namespace io
}  // namespace dbwsim
