/*
 * Reads and writes CAN frames in the candump text form, one "(SECONDS.FRACTION) CHANNEL ID#DATA"
 * per line. parseCandumpLine turns one line into a CandumpLine with an absolute nanosecond stamp
 * and a can_msgs Frame. The two formatCandumpLine overloads write that form back, both through
 * formatFrame. CandumpReader pulls lines from a LineReader, skips blank ones, checks that stamps
 * never go backwards, and reports each problem as an InputError carrying the file and line. The
 * remaining helpers convert between seconds and ROS time stamps.
 */
#include "candump.hh"

#include "input_file.hh"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

namespace dbwsim {
namespace io {

namespace {

// These are the error-frame flag and the 29-bit identifier mask of an 8-digit identifier; an error
// frame keeps the flag in its text form but has it stripped from Frame::id.
constexpr uint32_t kErrFlag = 0x20000000u;
constexpr uint32_t kExtMask = 0x1FFFFFFFu;

// Control characters as \xNN; other bytes (UTF-8 included) as they are.
std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes, DEL included, become \xNN escapes so that a message built from file text
    // stays on one line.
    if (u >= 0x20 && u != 0x7F) {
      out += c;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", u);
    out += buf;
  }
  return out;
}

std::string composeMessage(const std::string& file, int line, const std::string& problem) {
  // A line of 0 or less means no line is known, giving "FILE: problem".
  if (line > 0) {
    return printable(file + ":" + std::to_string(line) + ": " + problem);
  }
  return printable(file + ": " + problem);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseHex(const std::string& s, uint32_t& value) {
  value = 0;
  if (s.empty()) return false;
  for (char c : s) {
    const int v = hexValue(c);
    if (v < 0) return false;
    // No length limit applies here; parseCandumpLine rejects identifiers that are not 3 or 8
    // digits after this call.
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

// "(SECONDS[.FRACTION])" with at most 9 fraction digits.
bool parseStamp(const std::string& s, int64_t& ns) {
  if (s.size() < 3 || s.front() != '(' || s.back() != ')') return false;
  const std::string body = s.substr(1, s.size() - 2);
  const size_t dot = body.find('.');
  const std::string whole = body.substr(0, dot);
  const std::string frac = dot == std::string::npos ? "" : body.substr(dot + 1);
  // At most 10 whole digits and 9 fraction digits are allowed. "(.5)" is refused for its empty
  // whole part, and "(12.)" on the next line for its empty fraction.
  if (whole.empty() || whole.size() > 10 || frac.size() > 9) return false;
  if (dot != std::string::npos && frac.empty()) return false;
  int64_t sec = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    sec = sec * 10 + (c - '0');
  }
  if (sec > INT64_MAX / 1000000000LL - 1) return false;  // keeps the nanoseconds in range
  int64_t sub = 0;
  // The fraction is padded to nine digits, so "(12.5)" gives sub 500000000 and ns 12500000000.
  for (size_t i = 0; i < 9; ++i) {
    int digit = 0;
    if (i < frac.size()) {
      if (frac[i] < '0' || frac[i] > '9') return false;
      digit = frac[i] - '0';
    }
    sub = sub * 10 + digit;
  }
  ns = sec * 1000000000LL + sub;
  return true;
}

}  // namespace

InputError::InputError(const std::string& file, int line, const std::string& problem)
    : std::runtime_error(composeMessage(file, line, problem)),
      file_(file),
      line_(line),
      problem_(problem) {}

bool parseCandumpLine(const std::string& text, CandumpLine& out, std::string& problem) {
  std::istringstream in(text);
  std::vector<std::string> tok;
  for (std::string t; in >> t;) tok.push_back(t);
  // A fourth token R, T, r or t is accepted and dropped, leaving the three fields.
  if (tok.size() == 4 && (tok[3] == "R" || tok[3] == "T" || tok[3] == "r" || tok[3] == "t")) {
    tok.pop_back();
  }
  if (tok.size() != 3) {
    problem = "expected \"(TIME) CHANNEL ID#DATA\"";
    return false;
  }
  // Results go into a local and reach out only on success, so out is untouched whenever false is
  // returned.
  CandumpLine line;
  if (!parseStamp(tok[0], line.time_ns)) {
    problem = "bad time stamp \"" + excerpt(tok[0]) + "\" (expected e.g. (1436509052.249713))";
    return false;
  }
  line.channel = tok[1];
  const std::string& f = tok[2];
  const size_t hash = f.find('#');
  if (hash == std::string::npos) {
    problem = "missing '#' between identifier and data in \"" + excerpt(f) + "\"";
    return false;
  }
  const std::string id_text = f.substr(0, hash);
  std::string data = f.substr(hash + 1);
  uint32_t id = 0;
  if (!parseHex(id_text, id)) {
    problem = "bad identifier \"" + excerpt(id_text) + "\" (hex digits expected)";
    return false;
  }
  can_msgs::msg::Frame& fr = line.frame;
  // The digit count chooses the kind: "123" is a standard identifier, "12345678" an extended one.
  if (id_text.size() == 3) {
    if (id > 0x7FF) {
      problem = "standard identifier " + id_text + " is above 7FF";
      return false;
    }
    fr.id = id;
  } else if (id_text.size() == 8) {
    if (id > (kErrFlag | kExtMask)) {
      problem = "identifier " + id_text + " has bits set above the error flag 20000000";
      return false;
    }
    // With the flag set the frame is an error frame: its identifier keeps only the low 29 bits and
    // is_extended stays false.
    if (id & kErrFlag) {
      fr.is_error = true;
      fr.id = id & kExtMask;
    } else if (id > kExtMask) {
      problem = "extended identifier " + id_text + " is above 1FFFFFFF";
      return false;
    } else {
      fr.is_extended = true;
      fr.id = id;
    }
  } else {
    problem =
        "identifier \"" + excerpt(id_text) + "\" must have 3 (standard) or 8 (extended) hex digits";
    return false;
  }
  if (!data.empty() && data[0] == '#') {
    problem = "CAN FD frame (\"##\") is not supported: the simulated buses carry classic CAN";
    return false;
  }
  // A remote frame carries no data: "#R" gives DLC 0, "#R3" gives DLC 3.
  if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
    fr.is_rtr = true;
    if (data.size() == 1) {
      fr.dlc = 0;
    } else if (data.size() == 2 && data[1] >= '0' && data[1] <= '8') {
      fr.dlc = static_cast<uint8_t>(data[1] - '0');
    } else {
      problem = "bad remote frame \"" + excerpt(f) + "\" (expected #R or #R followed by a DLC 0-8)";
      return false;
    }
    out = std::move(line);
    return true;
  }
  if (data.find('_') != std::string::npos) {
    problem = "DLC suffix (\"_\") is not supported";
    return false;
  }
  std::string hex;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '.') {
      // can-utils allows a dot between two bytes only.
      if (hex.empty() || hex.size() % 2 != 0 || i + 1 == data.size()) {
        problem = "misplaced '.' in data \"" + excerpt(data) + "\"";
        return false;
      }
      continue;
    }
    hex.push_back(data[i]);
  }
  if (hex.size() % 2 != 0) {
    problem = "odd number of hex digits in data \"" + excerpt(data) + "\"";
    return false;
  }
  if (hex.size() > 16) {
    problem = "more than 8 data bytes in \"" + excerpt(data) + "\"";
    return false;
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      problem = "bad hex digit in data \"" + excerpt(data) + "\"";
      return false;
    }
    // hex holds at most 16 digits here, so the byte index stays within 0..7; "DEADBEEF" gives data
    // DE AD BE EF and DLC 4.
    fr.data[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  fr.dlc = static_cast<uint8_t>(hex.size() / 2);
  out = std::move(line);
  return true;
}

namespace {

std::string formatFrame(std::string s, const std::string& channel,
                        const can_msgs::msg::Frame& frame) {
  char buf[32];
  int n = 0;
  s += channel;
  if (frame.is_error) {
    n = std::snprintf(buf, sizeof buf, " %08X#", (frame.id & kExtMask) | kErrFlag);
  } else if (frame.is_extended || frame.id > 0x7FF) {
    n = std::snprintf(buf, sizeof buf, " %08X#", frame.id & kExtMask);
  } else {
    n = std::snprintf(buf, sizeof buf, " %03X#", frame.id);
  }
  s.append(buf, static_cast<size_t>(n));
  if (frame.is_rtr) {
    s += 'R';
    // DLC 0 prints a bare R, which parseCandumpLine reads back as DLC 0.
    if (frame.dlc > 0 && frame.dlc <= 8) s += static_cast<char>('0' + frame.dlc);
    return s;
  }
  static const char kHex[] = "0123456789ABCDEF";
  // A DLC above 8 is capped at the 8 data bytes.
  const size_t len = frame.dlc > 8 ? 8 : frame.dlc;
  for (size_t i = 0; i < len; ++i) {
    s += kHex[frame.data[i] >> 4];
    s += kHex[frame.data[i] & 0xF];
  }
  return s;
}

}  // namespace

std::string formatCandumpLine(double time_s, const std::string& channel,
                              const can_msgs::msg::Frame& frame) {
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "(%.6f) ", time_s);
  return formatFrame(std::string(buf, static_cast<size_t>(n)), channel, frame);
}

std::string formatCandumpLine(int64_t time_ns, const std::string& channel,
                              const can_msgs::msg::Frame& frame) {
  // Rounds to the nearest microsecond, the precision printed: 12500000499 ns gives "(12.500000)"
  // and 1500 ns gives "(0.000002)".
  const int64_t us = (time_ns + 500) / 1000;
  char buf[48];
  const int n =
      std::snprintf(buf, sizeof buf, "(%lld.%06lld) ", static_cast<long long>(us / 1000000),
                    static_cast<long long>(us % 1000000));
  return formatFrame(std::string(buf, static_cast<size_t>(n)), channel, frame);
}

CandumpReader::CandumpReader(const std::string& path, const std::atomic<bool>* stop)
    : path_(path), in_(std::make_unique<LineReader>(path, kMaxCandumpLine, stop)) {}

CandumpReader::~CandumpReader() = default;

bool CandumpReader::next(LoggedFrame& out) {
  while (in_->next(text_)) {
    const int number = in_->number();
    if (text_.find_first_not_of(" \t") == std::string::npos) continue;
    CandumpLine line;
    std::string problem;
    if (!parseCandumpLine(text_, line, problem)) throw InputError(path_, number, problem);
    // The first frame fixes the time origin. Later stamps may equal the previous one but not be
    // earlier, and they must stay within kMaxLogSeconds of the origin.
    if (first_) {
      first_ns_ = line.time_ns;
      first_ = false;
    } else if (line.time_ns < prev_ns_) {
      throw InputError(path_, number, "time goes backwards (earlier than the line before)");
    } else if (static_cast<double>(line.time_ns - first_ns_) * 1e-9 > kMaxLogSeconds) {
      throw InputError(path_, number,
                       "time is more than 1e9 s (the longest run) after the first line");
    }
    prev_ns_ = line.time_ns;
    // time is seconds since the first frame, while stamp_ns keeps the absolute stamp from the
    // file.
    out.time = static_cast<double>(line.time_ns - first_ns_) * 1e-9;
    out.stamp_ns = line.time_ns;
    out.channel = std::move(line.channel);
    out.frame = line.frame;
    out.line = number;
    return true;
  }
  return false;
}

std::vector<LoggedFrame> readCandumpFile(const std::string& path) {
  CandumpReader reader(path);
  std::vector<LoggedFrame> frames;
  // Any InputError from the reader propagates, and then no frames are returned.
  for (LoggedFrame f; reader.next(f);) frames.push_back(f);
  return frames;
}

void CandumpWriter::write(double time_s, const std::string& channel,
                          const can_msgs::msg::Frame& frame, int64_t offset_ns) {
  // Without an offset the seconds are printed directly. With one they are rounded to nanoseconds
  // and shifted, so 1.5 s with a 1000000000 ns offset prints "(2.500000)".
  if (offset_ns == 0) {
    out_ << formatCandumpLine(time_s, channel, frame) << '\n';
  } else {
    out_ << formatCandumpLine(static_cast<int64_t>(std::llround(time_s * 1e9)) + offset_ns, channel,
                              frame)
         << '\n';
  }
  ++count_;
}

builtin_interfaces::msg::Time stampFromSeconds(double t) {
  builtin_interfaces::msg::Time s;
  // floor keeps nanosec non-negative for negative times: -0.25 gives sec -1 and nanosec 750000000.
  const double sec = std::floor(t);
  int64_t whole = static_cast<int64_t>(sec);
  int64_t ns = static_cast<int64_t>(std::llround((t - sec) * 1e9));
  // Rounding can reach a full second, as for 2.9999999999; that second is carried into sec, giving
  // 3 s and 0 ns.
  if (ns >= 1000000000) {
    ns -= 1000000000;
    ++whole;
  }
  s.sec = static_cast<int32_t>(whole);
  s.nanosec = static_cast<uint32_t>(ns);
  return s;
}

double secondsFromStamp(const builtin_interfaces::msg::Time& stamp) {
  return static_cast<double>(stamp.sec) + static_cast<double>(stamp.nanosec) * 1e-9;
}

}  // namespace io
}  // namespace dbwsim
