/*
 * Builds the text of a DBC file from a platform's frame tables, and writes it to standard output
 * or to a file for the dbc command. dbcText writes the sections in a fixed order: the header and
 * node list, then one BO_ block per frame with its SG_ lines from writeSignal, then CM_ comments
 * for the database, nodes, frames and signals, and last the VAL_ tables. runDbc looks up the
 * codecs, builds the whole text once, and then either streams it to `out` or writes it through
 * OutputFile, whose commit reports a failed write.
 */
#include "dbc.hh"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "candump.hh"
#include "recorder.hh"

namespace dbwsim {
namespace io {

namespace {

using dbwsim::can::Direction;
using dbwsim::can::FrameSpec;
using dbwsim::can::Signal;

// The two node names. sender and receiver choose between them by the frame's direction, so a
// command frame is sent by DRIVER and received by VEHICLE, and a report goes the other way.
constexpr const char* kDriver = "DRIVER";
constexpr const char* kVehicle = "VEHICLE";

// Shortest text that reads back as the same double.
std::string exact(double v) {
  char buf[40];
  // Tries precisions 1 to 17 and stops at the first text that parses back to v. For example, 0.1
  // stops at one digit as "0.1", where a fixed 17-digit format would print 0.10000000000000001.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// A DBC string: double quotes and backslashes do not occur in our tables, but keep them out.
std::string quoted(const char* s) {
  std::string q = "\"";
  // Each double quote or backslash becomes an apostrophe instead of being escaped, so nothing
  // inside can end the DBC string early.
  for (const char* p = s; *p; ++p) q += (*p == '"' || *p == '\\') ? '\'' : *p;
  return q + "\"";
}

const char* sender(const FrameSpec& f) {
  return f.direction == Direction::kCommand ? kDriver : kVehicle;
}
const char* receiver(const FrameSpec& f) {
  return f.direction == Direction::kCommand ? kVehicle : kDriver;
}

void writeSignal(std::ostream& o, const FrameSpec& f, const Signal& s) {
  // The physical ends come from the raw extremes. A negative scale makes minRaw give the larger
  // value, so the two ends are ordered before they are written as [min|max].
  const double a = dbwsim::can::physical(s, s.minRaw());
  const double b = dbwsim::can::physical(s, s.maxRaw());
  // In DBC, "@1" marks little-endian (Intel) byte order, and '-' or '+' gives the signedness.
  o << " SG_ " << s.name << " : " << int(s.start) << '|' << int(s.width) << "@1"
    << (s.is_signed ? '-' : '+') << " (" << exact(s.scale) << ',' << exact(s.offset) << ") ["
    << exact(a < b ? a : b) << '|' << exact(a < b ? b : a) << "] " << quoted(s.unit) << ' '
    << receiver(f) << '\n';
}

}  // namespace

std::string dbcText(Platform platform, dbwsim::can::Span<FrameSpec> frames) {
  std::ostringstream o;
  o << "VERSION \"dbwsim " << platformName(platform) << "\"\n\n";
  o << "NS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tBA_DEF_DEF_\n\n";
  o << "BS_:\n\n";
  o << "BU_: " << kDriver << ' ' << kVehicle << "\n\n";
  for (const FrameSpec& f : frames) {
    // The BO_ line holds the identifier in decimal, the frame's name, its length and its sending
    // node.
    o << "BO_ " << f.id << ' ' << f.name << ": " << int(f.dlc) << ' ' << sender(f) << '\n';
    for (const Signal& s : f.signals) writeSignal(o, f, s);
    o << '\n';
  }
  o << "CM_ \"Drive-by-wire CAN dialect of the " << platformName(platform)
    << " platform, written by dbwsim dbc from its frame tables.\";\n";
  o << "CM_ BU_ " << kDriver << " \"The DBW stack: sends the commands.\";\n";
  o << "CM_ BU_ " << kVehicle << " \"The vehicle: sends the reports.\";\n";
  for (const FrameSpec& f : frames) {
    // An empty comment is skipped; `*comment` tests the first character, so every comment must be
    // a non-null C string.
    if (*f.comment) o << "CM_ BO_ " << f.id << ' ' << quoted(f.comment) << ";\n";
    for (const Signal& s : f.signals) {
      if (*s.comment) o << "CM_ SG_ " << f.id << ' ' << s.name << ' ' << quoted(s.comment) << ";\n";
    }
  }
  for (const FrameSpec& f : frames) {
    for (const Signal& s : f.signals) {
      // Only signals that have a value table get a VAL_ line.
      if (s.values.empty()) continue;
      o << "VAL_ " << f.id << ' ' << s.name;
      for (const dbwsim::can::ValueName& v : s.values) o << ' ' << v.value << ' ' << quoted(v.name);
      o << " ;\n";
    }
  }
  return o.str();
}

int runDbc(const std::string& platform, const std::string& file, std::ostream& out,
           std::ostream& err) {
  const PlatformCodecs* codecs = codecsForCommand("dbc", platform, err);
  if (!codecs) return 1;
  const std::string text = dbcText(codecs->platform, codecs->frames);
  if (file.empty()) {
    // errno is cleared so that the message adds a system error only when the write itself set one.
    errno = 0;
    out << text;
    out.flush();
    if (!out) {
      err << "dbwsim dbc: cannot write to standard output"
          << (errno ? std::string(": ") + std::strerror(errno) : std::string()) << '\n';
      return 2;
    }
    return 0;
  }
  try {
    // A refused path or a file that cannot be opened arrives as InputError and exits with 1; a
    // failed commit means the text was not written out and exits with 2.
    checkOutputPaths({{"-o", file}}, {});
    OutputFile f(file);
    f.stream() << text;
    std::string error;
    if (!f.commit(error)) {
      err << "dbwsim dbc: " << error << '\n';
      return 2;
    }
  } catch (const InputError& e) {
    err << "dbwsim dbc: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace io
}  // namespace dbwsim
