#ifndef DBWSIM_SIM_NET_SOCKETCAND_PROTOCOL_HH_
#define DBWSIM_SIM_NET_SOCKETCAND_PROTOCOL_HH_

// The socketcand text protocol as python-can's socketcand client speaks it, in raw mode:
//
//   server: "< hi >"                      greeting, in a write of its own
//   client: "< open CHANNEL >"            server: "< ok >" or "< error ... >"
//   client: "< rawmode >"                 server: "< ok >"; frames then stream to the client
//   client: "< send ID LEN B0 B1 ... >"   hex without padding: "< send 60 3 a 0 ff >"
//   server: "< frame ID SECS.USECS HEXDATA >\n"
//
// Nothing here allocates or touches a socket: CommandReader splits a byte stream into the
// text of its commands in a fixed buffer, parseCommand() reads one command, formatFrame()
// writes one frame line. All three accept any input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dbwsim {
namespace net {

/// Longest command text (between '<' and '>') accepted; a longer one is answered with an
/// error and skipped.
constexpr size_t kMaxCommandBytes = 1024;
/// A client that sends this many bytes without a '>' is not speaking the protocol.
constexpr size_t kMaxUnterminatedBytes = 64 * 1024;
/// Longest line formatFrame() writes.
constexpr size_t kMaxFrameLine = 64;

/// One CAN frame as it crosses the link.
struct WireFrame {
  uint32_t id = 0;
  bool extended = false;  ///< id > 0x7FF, or written with eight digits
  uint8_t len = 0;        ///< 0..8
  std::array<uint8_t, 8> data{};
};

/// Splits a byte stream into commands "< ... >", whatever the reads it arrives in.
class CommandReader {
 public:
  enum class Kind {
    None,     ///< every byte given was consumed without completing anything
    Command,  ///< `text` holds a command (between the brackets, untrimmed)
    Error,    ///< malformed input was skipped; `problem` says what it was
    Fatal,    ///< too many bytes without '>'; `problem` says so. Close the connection.
  };
  struct Event {
    Kind kind = Kind::None;
    std::string_view text;  ///< for Command; valid until the next consume()
    const char* problem = "";
  };

  /// Consumes data[0..n) up to the end of the next event and returns how many bytes it
  /// consumed; `event` tells what ended there (Kind::None when all n bytes went without an
  /// event). Call again with the rest. After a Fatal event every call returns Fatal.
  size_t consume(const char* data, size_t n, Event& event);

  /// Bytes taken since the last '>' (or the start). A reader of a socket reads at most
  /// kMaxUnterminatedBytes + 1 - unterminated() more, so that a peer that never closes its
  /// command is cut off after that bound and not after whatever else it has sent.
  size_t unterminated() const { return since_close_; }

 private:
  enum class State { Between, InCommand, Stray, Dead };
  State state_ = State::Between;
  size_t len_ = 0;          // bytes of the current command (may exceed the buffer)
  size_t since_close_ = 0;  // bytes since the last '>'
  std::array<char, kMaxCommandBytes> buf_{};
};

/// One command, read.
struct Command {
  enum class Type { Invalid, Open, Rawmode, Send, Echo };
  Type type = Type::Invalid;
  std::string_view channel;  ///< Open: the channel name (a view into the command text)
  WireFrame frame;           ///< Send
  const char* problem = "";  ///< Invalid: what is wrong, for the error answer
};

/// Reads the text of one command (as CommandReader gives it). Never fails: anything it does
/// not understand is Type::Invalid with a problem.
Command parseCommand(std::string_view text);

/// Writes "< frame ID SECS.USECS HEXDATA >\n" into out (at least kMaxFrameLine bytes) and
/// returns its length. Standard ids are written with 3 digits, extended with 8; an empty
/// frame has two spaces before '>'. Negative times are written as 0.
size_t formatFrame(const WireFrame& frame, int64_t sec, uint32_t usec, char* out);

}  // namespace net
}  // namespace dbwsim

#endif  // DBWSIM_SIM_NET_SOCKETCAND_PROTOCOL_HH_
