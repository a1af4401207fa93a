/*
 * Decodes a candump -L log into text using a platform's codecs. runDecode takes one LoggedFrame at
 * a time from CandumpReader and prints three things: the reformatted candump line, the
 * describeFrameText description, and any note from ShortFrameCheck. ShortFrameCheck learns each
 * identifier's layout length once, by probing the codec with made-up frames, and caches it for the
 * rest of the run. For input that is not a regular file, output is flushed after every line, so a
 * live stream shows up as it arrives.
 */
#include "decode.hh"

#include <cerrno>
#include <cstring>

#include <map>

#include "files.hh"

namespace dbwsim {
namespace io {

std::string describeFrameText(const PlatformCodecs& codecs, const can_msgs::msg::Frame& frame) {
  // Error, remote and extended frames are described without the codec. The checks run in this
  // order, so a frame flagged both as error and extended reads as an error frame.
  if (frame.is_error) return "error frame";
  if (frame.is_rtr) return "remote frame (ignored by the vehicle)";
  if (frame.is_extended) return "extended-id frame (ignored by the vehicle)";
  // The text is the codec's name, then " name=value unit" for each field, then the codec's note in
  // parentheses.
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

namespace {

// The length of a frame's layout, found from the codec itself: the last byte whose value
// changes the description. A frame with fewer data bytes is marked (its missing bytes read
// as zero).
class ShortFrameCheck {
 public:
  explicit ShortFrameCheck(const PlatformCodecs& codecs) : codecs_(codecs) {}

  std::string note(const can_msgs::msg::Frame& frame) {
    if (frame.is_error || frame.is_rtr || frame.is_extended) return {};
    const int need = layoutLength(frame.id);
    // A frame whose dlc reaches the layout length gets no note. So does an unknown identifier,
    // whose cached length is 0.
    if (frame.dlc >= need) return {};
    return " (short frame: " + std::to_string(frame.dlc) + " of " + std::to_string(need) +
           " bytes; the missing ones read as 0)";
  }

 private:
  int layoutLength(uint32_t id) {
    const auto found = lengths_.find(id);
    if (found != lengths_.end()) return found->second;
    int length = 0;
    const uint8_t zero[8] = {};
    if (codecs_.describe(id, zero).known) {
      const std::string base = text(id, zero);
      // Scans from the last byte toward the first, setting one byte at a time. The first byte
      // whose change alters the text gives the length: if byte 5 is the last one used, bytes 7 and
      // 6 change nothing, and a probe at byte 5 gives 6. Several probe values are tried because a
      // field that uses only some bits of a byte would go unseen by a probe that leaves those bits
      // clear.
      for (int i = 7; i >= 0 && length == 0; --i) {
        for (const uint8_t probe : {0xFF, 0x55, 0x01, 0x80}) {
          uint8_t data[8] = {};
          data[i] = probe;
          if (text(id, data) != base) {
            length = i + 1;
            break;
          }
        }
      }
    }
    // The result is cached even when it is 0, so each identifier is probed only once.
    lengths_[id] = length;
    return length;
  }

  std::string text(uint32_t id, const uint8_t data[8]) const {
    can_msgs::msg::Frame f;
    f.id = id;
    // The probe is a full 8-byte standard data frame, so describeFrameText passes it on to the
    // codec.
    f.dlc = 8;
    for (int i = 0; i < 8; ++i) f.data[i] = data[i];
    return describeFrameText(codecs_, f);
  }

  const PlatformCodecs& codecs_;
  std::map<uint32_t, int> lengths_;
};

}  // namespace

int runDecode(const std::string& file, const std::string& platform, std::ostream& out,
              std::ostream& err) {
  const PlatformCodecs* codecs = codecsForCommand("decode", platform, err);
  if (!codecs) return 1;
  // Read a line at a time, so memory stays flat and a live stream is decoded as it comes.
  const bool live = file == "-" || !isRegularFile(file);
  ShortFrameCheck short_frames(*codecs);
  // The system error is added only when errno is set, and the exit code 2 keeps a write failure
  // apart from an input problem (1).
  const auto write_failed = [&] {
    err << "dbwsim decode: cannot write the decoded lines"
        << (errno ? std::string(": ") + std::strerror(errno) : std::string()) << '\n';
    return 2;
  };
  try {
    CandumpReader reader(file);
    for (LoggedFrame f; reader.next(f);) {
      out << formatCandumpLine(f.stamp_ns, f.channel, f.frame) << "  "
          << describeFrameText(*codecs, f.frame) << short_frames.note(f.frame) << '\n';
      // For live input, each decoded line appears as soon as its frame arrives; a regular file is
      // buffered and flushed once at the end.
      if (live) out.flush();
      if (!out) return write_failed();
    }
  } catch (const InputError& e) {
    // The lines decoded before the bad one are flushed to `out` before the error is reported.
    out.flush();
    err << "dbwsim decode: " << e.what() << '\n';
    return 1;
  }
  // errno is cleared so that a value left over from reading is not reported as the cause of a
  // failed final flush.
  errno = 0;
  out.flush();
  if (!out) return write_failed();
  return 0;
}

}  // namespace io
}  // namespace dbwsim
