/*
 * Parses the socketcand text protocol without allocating. CommandReader::consume() walks a byte
 * stream through a small state machine, copies each bracketed command into its fixed buffer and
 * reports one event per call. parseCommand() splits that text into whitespace tokens and checks
 * them. formatFrame() goes the other way, writing one frame line with fixed-width hex ids, and the
 * anonymous helpers do the hex reading and writing that both sides share.
 */
#include "socketcand_protocol.hh"

namespace dbwsim {
namespace net {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex number of 1..max_digits digits.
bool parseHex(std::string_view s, size_t max_digits, uint32_t& value) {
  // At most 8 digits keeps v within 32 bits, and an empty token is rejected rather than read as 0.
  if (s.empty() || s.size() > max_digits) return false;
  uint32_t v = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

constexpr size_t kMaxTokens = 12;  // "send", id, len, 8 bytes, and one too many

// Splits on white space into at most kMaxTokens tokens; returns the number of tokens, or
// kMaxTokens + 1 when there are more.
size_t tokenize(std::string_view text, std::array<std::string_view, kMaxTokens>& tokens) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size()) break;
    const size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    // A 13th token is not stored; the count kMaxTokens + 1 only tells the caller there were too
    // many.
    if (count == kMaxTokens) return kMaxTokens + 1;
    tokens[count++] = text.substr(start, i - start);
  }
  return count;
}

Command invalid(const char* problem) {
  Command c;
  c.problem = problem;
  return c;
}

Command parseSend(const std::array<std::string_view, kMaxTokens>& tok, size_t n) {
  // Eleven tokens are the verb, id, length and 8 bytes; 12 tokens, or the overflow count 13, mean
  // extra data bytes.
  if (n > kMaxTokens || n > 11) return invalid("more than 8 data bytes");
  if (n < 3) return invalid("send needs an id and a length");
  Command c;
  uint32_t id = 0;
  if (!parseHex(tok[1], 8, id) || id > 0x1FFFFFFFu) return invalid("id is not a CAN id in hex");
  uint32_t len = 0;
  if (!parseHex(tok[2], 2, len)) return invalid("length is not a number");
  if (len > 8) return invalid("more than 8 data bytes");
  // Example: "send 60 3 a 0 ff" gives n = 6 tokens, so n - 3 = 3 must equal the length 3.
  if (n - 3 != len) return invalid("the number of data bytes differs from the length");
  c.frame.id = id;
  // A short id written with eight digits, such as 00000060, is still marked extended.
  c.frame.extended = id > 0x7FFu || tok[1].size() == 8;
  c.frame.len = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; ++i) {
    uint32_t byte = 0;
    if (!parseHex(tok[3 + i], 2, byte)) return invalid("data byte is not hex");
    c.frame.data[i] = static_cast<uint8_t>(byte);
  }
  c.type = Command::Type::Send;
  return c;
}

char* putHex(char* p, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Writes exactly `digits` characters, high nibble first: value 0x60 with 3 digits gives "060".
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(value >> (4 * i)) & 0xF];
  return p;
}

char* putText(char* p, const char* text) {
  while (*text) *p++ = *text++;
  return p;
}

}  // namespace

size_t CommandReader::consume(const char* data, size_t n, Event& event) {
  event = Event();
  if (state_ == State::Dead) {
    event.kind = Kind::Fatal;
    event.problem = "too many bytes without '>'";
    return n;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    // Every byte but '>' counts, inside or outside a command, and the reader dies once the count
    // passes kMaxUnterminatedBytes.
    if (c == '>') {
      since_close_ = 0;
    } else if (++since_close_ > kMaxUnterminatedBytes) {
      state_ = State::Dead;
      event.kind = Kind::Fatal;
      event.problem = "too many bytes without '>'";
      return n;
    }
    switch (state_) {
      case State::Between:
        if (c == '<') {
          state_ = State::InCommand;
          len_ = 0;
        } else if (!isSpace(c)) {
          // A lone '>' is reported at once; other text starts Stray, which is reported only when
          // the next bracket arrives, so one error covers a whole run of stray text.
          state_ = c == '>' ? State::Between : State::Stray;
          if (c == '>') {
            event.kind = Kind::Error;
            event.problem = "text outside '< >'";
            return i + 1;
          }
        }
        break;
      case State::Stray:
        if (c == '<' || c == '>') {
          // A '<' after stray text both ends the error and starts a new command, so the command
          // that follows is not lost.
          state_ = c == '<' ? State::InCommand : State::Between;
          len_ = 0;
          event.kind = Kind::Error;
          event.problem = "text outside '< >'";
          return i + 1;
        }
        break;
      case State::InCommand:
        if (c == '>') {
          state_ = State::Between;
          // len_ stops growing at buf_.size() + 1, so exactly kMaxCommandBytes bytes are accepted
          // and anything longer is known to be too long without being stored.
          if (len_ > buf_.size()) {
            event.kind = Kind::Error;
            event.problem = "command too long";
          } else {
            // text points into buf_, which the next consume() overwrites, so callers use it before
            // calling again.
            event.kind = Kind::Command;
            event.text = std::string_view(buf_.data(), len_);
          }
          return i + 1;
        }
        if (c == '<') {  // the command never ended: skip it, start again here
          len_ = 0;
          event.kind = Kind::Error;
          event.problem = "command without '>'";
          return i + 1;
        }
        if (len_ < buf_.size()) buf_[len_] = c;
        if (len_ <= buf_.size()) ++len_;
        break;
      case State::Dead:
        break;
    }
  }
  return n;
}

Command parseCommand(std::string_view text) {
  std::array<std::string_view, kMaxTokens> tok;
  const size_t n = tokenize(text, tok);
  if (n == 0) return invalid("empty command");
  const std::string_view verb = tok[0];
  if (verb == "send") return parseSend(tok, n);
  Command c;
  if (verb == "open") {
    if (n != 2) return invalid("open needs one channel name");
    c.type = Command::Type::Open;
    c.channel = tok[1];
    return c;
  }
  if (verb == "rawmode" || verb == "echo") {
    if (n != 1) return invalid("unexpected arguments");
    c.type = verb == "rawmode" ? Command::Type::Rawmode : Command::Type::Echo;
    return c;
  }
  return invalid("unknown command");
}

size_t formatFrame(const WireFrame& frame, int64_t sec, uint32_t usec, char* out) {
  // Negative seconds also zero the microseconds, so the time reads 0.000000.
  if (sec < 0) sec = usec = 0;
  if (sec > 0xFFFFFFFFll) sec = 0xFFFFFFFFll;
  if (usec > 999999) usec = 999999;
  char* p = putText(out, "< frame ");
  p = frame.extended ? putHex(p, frame.id & 0x1FFFFFFFu, 8) : putHex(p, frame.id & 0x7FFu, 3);
  *p++ = ' ';
  char digits[10];
  int nd = 0;
  uint64_t s = static_cast<uint64_t>(sec);
  do {
    digits[nd++] = static_cast<char>('0' + s % 10);
    s /= 10;
  } while (s > 0);
  while (nd > 0) *p++ = digits[--nd];
  *p++ = '.';
  // Always six digits: usec 5 becomes "000005".
  for (uint32_t div = 100000; div > 0; div /= 10) *p++ = static_cast<char>('0' + usec / div % 10);
  *p++ = ' ';
  // len is clamped to 8, which keeps the longest line at 8 + 8 + 1 + 10 + 1 + 6 + 1 + 16 + 3 = 54
  // bytes, within kMaxFrameLine.
  const size_t len = frame.len > 8 ? 8 : frame.len;
  for (size_t i = 0; i < len; ++i) p = putHex(p, frame.data[i], 2);
  p = putText(p, " >\n");
  return static_cast<size_t>(p - out);
}

}  // namespace net
}  // namespace dbwsim
