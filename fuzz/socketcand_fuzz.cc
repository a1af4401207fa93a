// libFuzzer target for the socketcand protocol of the live CAN server: an arbitrary byte
// stream, cut into reads of arbitrary sizes, through the command splitter, every command it
// yields through the command reader, and every frame read written back as a frame line.
//
// Input: one byte seeding the read sizes (1..64 bytes, or the whole rest when 0), then the
// stream. Besides the sanitizers, the target checks: every call consumes at least one byte,
// command texts fit the command bound, a sent frame has at most 8 bytes and a CAN id, a frame
// line fits its bound, starts with "< frame " and ends with " >\n", after a fatal event the
// reader stays fatal, and before it the bytes without '>' stay within their bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "socketcand_protocol.hh"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dbwsim::net::Command;
  using dbwsim::net::CommandReader;
  if (size == 0) return 0;
  uint32_t seed = data[0];
  const char* stream = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  CommandReader reader;
  bool dead = false;
  while (left > 0) {
    size_t read = left;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      read = 1 + (seed >> 16) % 64;
      if (read > left) read = left;
    }
    size_t off = 0;
    while (off < read) {
      CommandReader::Event ev;
      const size_t used = reader.consume(stream + off, read - off, ev);
      check(used >= 1 && used <= read - off);
      off += used;
      if (dead) check(ev.kind == CommandReader::Kind::Fatal);
      if (ev.kind == CommandReader::Kind::Fatal) dead = true;
      if (!dead) check(reader.unterminated() <= dbwsim::net::kMaxUnterminatedBytes);
      if (ev.kind != CommandReader::Kind::Command) continue;
      check(ev.text.size() <= dbwsim::net::kMaxCommandBytes);
      const Command cmd = dbwsim::net::parseCommand(ev.text);
      if (cmd.type == Command::Type::Invalid) check(std::strlen(cmd.problem) > 0);
      if (cmd.type != Command::Type::Send) continue;
      check(cmd.frame.len <= 8 && cmd.frame.id <= 0x1FFFFFFFu);
      check(cmd.frame.extended || cmd.frame.id <= 0x7FFu);
      char line[dbwsim::net::kMaxFrameLine + 16];
      const int64_t sec = static_cast<int64_t>(seed) - 0x40000000LL;
      const size_t n = dbwsim::net::formatFrame(cmd.frame, sec * 4097, seed, line);
      check(n <= dbwsim::net::kMaxFrameLine);
      check(std::memcmp(line, "< frame ", 8) == 0 && std::memcmp(line + n - 3, " >\n", 3) == 0);
    }
    stream += read;
    left -= read;
  }
  return 0;
}
