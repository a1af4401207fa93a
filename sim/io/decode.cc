#include "decode.hh"

namespace dbwsim {
namespace io {

std::string describeFrameText(const PlatformCodecs& codecs, const can_msgs::msg::Frame& frame) {
  if (frame.is_error) return "error frame";
  if (frame.is_rtr) return "remote frame (ignored by the vehicle)";
  if (frame.is_extended) return "extended-id frame (ignored by the vehicle)";
  const DecodedFrame d = codecs.describe(frame.id, frame.data.data());
  std::string s = d.name;
  for (const DecodedField& f : d.fields) {
    s += ' ';
    s += f.name;
    s += '=';
    s += f.value;
    if (!f.unit.empty()) {
      s += ' ';
      s += f.unit;
    }
  }
  if (!d.note.empty()) s += " (" + d.note + ")";
  return s;
}

int runDecode(const std::string& file, const std::string& platform, std::ostream& out,
              std::ostream& err) {
  const std::optional<Platform> p = platformFromName(platform);
  if (!p) {
    err << "dbwsim decode: unknown platform \"" << platform << "\" (expected "
        << gazebo::platformNameList() << ")\n";
    return 1;
  }
  const PlatformCodecs* codecs = codecsFor(*p);
  if (!codecs) {
    err << "dbwsim decode: platform " << platform
        << " is not supported yet: its CAN frame codecs do not exist yet\n";
    return 1;
  }
  std::vector<LoggedFrame> frames;
  try {
    frames = readCandumpFile(file);
  } catch (const InputError& e) {
    err << "dbwsim decode: " << e.what() << '\n';
    return 1;
  }
  for (const LoggedFrame& f : frames) {
    out << formatCandumpLine(f.stamp_ns, f.channel, f.frame) << "  "
        << describeFrameText(*codecs, f.frame) << '\n';
  }
  return 0;
}

}  // namespace io
}  // namespace dbwsim
