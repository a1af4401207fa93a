/*
 * Tests the candump text-log reader and writer: parsing one line into a nanosecond time stamp, a
 * channel and a CAN frame, rejecting malformed lines with a reason, formatting frames back into
 * lines, and reading whole files with times relative to the first frame. Two local helpers build
 * expected frames and compare every field, so each table case checks the same things. File tests
 * write their input through TmpDir. They check that InputError carries the file, the line and the
 * problem text. The last test covers how a namespace maps to a channel name and to absolute topic
 * names.
 */
#include <gtest/gtest.h>

#include <vector>

#include "candump.hh"
#include "tmpdir.hh"

using dbwsim::io::CandumpLine;
using dbwsim::io::InputError;
using dbwsim::io::LoggedFrame;

namespace {

// Sets dlc to the number of bytes given, but copies at most eight into data, so a caller passing
// more would get a dlc above 8.
can_msgs::msg::Frame frame(uint32_t id, std::vector<uint8_t> bytes, bool ext = false,
                           bool rtr = false, bool err = false) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.is_extended = ext;
  f.is_rtr = rtr;
  f.is_error = err;
  f.dlc = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) f.data[i] = bytes[i];
  return f;
}

// data is compared as a whole array, so bytes beyond dlc must match too, not just the first dlc of
// them.
void expectSameFrame(const can_msgs::msg::Frame& a, const can_msgs::msg::Frame& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.is_extended, b.is_extended);
  EXPECT_EQ(a.is_rtr, b.is_rtr);
  EXPECT_EQ(a.is_error, b.is_error);
  EXPECT_EQ(a.dlc, b.dlc);
  EXPECT_EQ(a.data, b.data);
}

}  // namespace

TEST(Candump, ParsesValidLines) {
  struct Case {
    const char* line;
    int64_t time_ns;
    const char* channel;
    can_msgs::msg::Frame frame;
  };
  // Worked case: the six fraction digits are microseconds, so (1436509052.249713) becomes
  // 1436509052249713000 ns, and (1.5) pads to 1500000000. An eight-digit id is extended even when
  // small. R marks a remote frame whose dlc is 0 unless a digit follows. Dots between data bytes
  // are allowed. The id 20000080 sets is_error and leaves 0x80 as the id. A lone R after a space
  // does not make a remote frame. Surrounding blanks, tabs and lower-case hex are accepted.
  const std::vector<Case> cases = {
      {"(1436509052.249713) can0 123#DEADBEEF", 1436509052249713000, "can0",
       frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
      {"(0.000000) vcan1 12345678#", 0, "vcan1", frame(0x12345678, {}, true)},
      {"(1.5) can0 7FF#R", 1500000000, "can0", frame(0x7FF, {}, false, true)},
      {"(1.000001) can0 100#R8", 1000001000, "can0",
       [] {
         auto f = frame(0x100, {}, false, true);
         f.dlc = 8;
         return f;
       }()},
      {"(2.000000) mkz 064#11.22.33", 2000000000, "mkz", frame(0x064, {0x11, 0x22, 0x33})},
      {"(2.000000) can0 20000080#0000000000000000", 2000000000, "can0",
       frame(0x80, {0, 0, 0, 0, 0, 0, 0, 0}, false, false, true)},
      {"(3.250000) can1 066#04 R", 3250000000, "can1", frame(0x066, {0x04})},
      {"  (3.250000)\tcan1   066#0a  ", 3250000000, "can1", frame(0x066, {0x0A})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CandumpLine out;
    std::string problem;
    // ASSERT inside the loop ends the whole test at the first failing case, so later cases are not
    // reported until it passes.
    ASSERT_TRUE(dbwsim::io::parseCandumpLine(c.line, out, problem)) << problem;
    EXPECT_EQ(out.time_ns, c.time_ns);
    EXPECT_EQ(out.channel, c.channel);
    expectSameFrame(out.frame, c.frame);
  }
}

TEST(Candump, RejectsMalformedLinesWithAReason) {
  struct Case {
    const char* line;
    const char* reason;  // a word the problem must contain
  };
  // 9999999999 seconds is about 1.0e19 ns, beyond int64's roughly 9.22e18. Four id digits are
  // neither standard nor extended. 800 exceeds the 11-bit limit. A double '#' marks CAN FD, which
  // the parser refuses.
  const std::vector<Case> cases = {
      {"1436509052.249713 can0 123#DEADBEEF", "time stamp"},
      {"(14365x9052.2) can0 123#DEADBEEF", "time stamp"},
      {"(1.) can0 123#00", "time stamp"},
      {"(9999999999.000000) can0 123#00", "time stamp"},
      {"(1.0000000001) can0 123#00", "time stamp"},
      {"(1.0) can0 123DEADBEEF", "missing '#'"},
      {"(1.0) can0 1234#00", "3 (standard) or 8 (extended)"},
      {"(1.0) can0 800#00", "above 7FF"},
      {"(1.0) can0 C0000000#00", "above the error flag"},
      {"(1.0) can0 FFFFFFFF#00", "above the error flag"},
      {"(1.0) can0 12G#00", "bad identifier"},
      {"(1.0) can0 123#ABC", "odd number"},
      {"(1.0) can0 123#GG", "bad hex digit"},
      {"(1.0) can0 123#000102030405060708", "more than 8"},
      {"(1.0) can0 123##1DEADBEEF", "CAN FD"},
      {"(1.0) can0 123#R9", "remote frame"},
      {"(1.0) can0 123#0011_9", "DLC suffix"},
      {"(1.0) can0 123#.0011", "misplaced '.'"},
      {"(1.0) can0", "expected"},
      {"(1.0) can0 123#00 extra words", "expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CandumpLine out;
    std::string problem;
    EXPECT_FALSE(dbwsim::io::parseCandumpLine(c.line, out, problem));
    // Only a substring is required, so the message may say more around the key phrase.
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}

// A bad line's control characters are escaped in the message, which stays one printable
// line; UTF-8 text is kept.
TEST(Candump, ErrorMessagesEscapeControlCharacters) {
  // The escape byte and carriage return come out as \x1B and \x0D in upper-case hex, while the two
  // UTF-8 bytes pass through unchanged after the file:line: prefix.
  const InputError e("a.log", 3, "bad identifier \"\x1b[2J\r\" in N\xc2\xb7m");
  EXPECT_STREQ(e.what(), "a.log:3: bad identifier \"\\x1B[2J\\x0D\" in N\xc2\xb7m");
}

TEST(Candump, FormatsLinesAsCandumpDoes) {
  struct Case {
    double time;
    can_msgs::msg::Frame frame;
    const char* text;
  };
  auto long_dlc = frame(0x061, {1, 2, 3, 4, 5, 6, 7, 8});
  long_dlc.dlc = 12;  // a bad DLC never prints more than the 8 data bytes
  // A remote frame with dlc 4 prints as R4, while dlc 0 prints a bare R.
  auto rtr4 = frame(0x123, {}, false, true);
  rtr4.dlc = 4;
  // Times print with six decimals, so 1.0000004 becomes 1.000000. Standard ids pad to three hex
  // digits (7 gives 007), extended ids to eight. The error flag is written back into the id (0x80
  // gives 20000080).
  const std::vector<Case> cases = {
      {1436509052.249713, frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}),
       "(1436509052.249713) can0 123#DEADBEEF"},
      {0.0, frame(0x7, {}), "(0.000000) can0 007#"},
      {0.02, frame(0x12345678, {0x01}, true), "(0.020000) can0 12345678#01"},
      {1.0000004, frame(0x123, {}, false, true), "(1.000000) can0 123#R"},
      {1.0, rtr4, "(1.000000) can0 123#R4"},
      {2.5, frame(0x80, {}, false, false, true), "(2.500000) can0 20000080#"},
      {3.0, long_dlc, "(3.000000) can0 061#0102030405060708"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbwsim::io::formatCandumpLine(c.time, "can0", c.frame), c.text);
  }
}

TEST(Candump, FormatsNanosecondStampsRoundedToTheMicrosecond) {
  // Integer overload: 1436509052249713499 ns leaves 499 ns, under half a microsecond, so it rounds
  // down. 999999500 ns is exactly half, so it rounds up and carries into the seconds, giving
  // 1.000000.
  EXPECT_EQ(dbwsim::io::formatCandumpLine(int64_t{1436509052249713499}, "can0", frame(0x1, {})),
            "(1436509052.249713) can0 001#");
  EXPECT_EQ(dbwsim::io::formatCandumpLine(int64_t{999999500}, "can0", frame(0x1, {})),
            "(1.000000) can0 001#");
}

// Remote and error frames are included, so each flag must survive the trip. 12.345678 printed to
// six decimals parses back to exactly 12345678000 ns.
TEST(Candump, FormattedLinesParseBack) {
  const std::vector<can_msgs::msg::Frame> frames = {
      frame(0x064, {0x2C, 0x01, 0x01, 0x64, 0, 0, 0, 0}), frame(0x1ABCDEF0, {0xFF}, true),
      frame(0x0, {}), frame(0x7FF, {}, false, true), frame(0x40, {1, 2}, false, false, true)};
  for (const auto& f : frames) {
    CandumpLine back;
    std::string problem;
    ASSERT_TRUE(dbwsim::io::parseCandumpLine(dbwsim::io::formatCandumpLine(12.345678, "mkz", f),
                                             back, problem))
        << problem;
    EXPECT_EQ(back.time_ns, 12345678000);
    EXPECT_EQ(back.channel, "mkz");
    expectSameFrame(back.frame, f);
  }
}

TEST(Candump, ReadsAFileWithTimesRelativeToTheFirstLine) {
  TmpDir dir;
  // The first line ends in CRLF and must still parse. The blank second line is skipped but still
  // counted, so later frames keep their true line numbers.
  const std::string path = dir.write("in.log",
                                     "(1436509052.249713) can0 060#0000100100000000\r\n"
                                     "\n"
                                     "(1436509052.269713) can0 062#33332001\n"
                                     "(1436509052.269713) vcan0 064#R\n"
                                     "(1436509053.000000) can0 066#04\n");
  const std::vector<LoggedFrame> frames = dbwsim::io::readCandumpFile(path);
  ASSERT_EQ(frames.size(), 4u);
  // The first frame is exactly 0.0. frames[3] is 1436509053.000000 − 1436509052.249713 = 0.750287
  // s, while stamp_ns keeps the absolute value.
  EXPECT_EQ(frames[0].time, 0.0);
  EXPECT_EQ(frames[3].stamp_ns, 1436509053000000000);
  EXPECT_DOUBLE_EQ(frames[1].time, 0.02);
  EXPECT_DOUBLE_EQ(frames[2].time, 0.02);
  EXPECT_DOUBLE_EQ(frames[3].time, 0.750287);
  EXPECT_EQ(frames[0].line, 1);
  EXPECT_EQ(frames[1].line, 3);
  EXPECT_EQ(frames[3].line, 5);
  // 0x10 is the third byte of 0000100100000000, so bytes are stored in the order they are written.
  EXPECT_EQ(frames[0].frame.data[2], 0x10);
  EXPECT_EQ(frames[2].channel, "vcan0");
  EXPECT_TRUE(frames[2].frame.is_rtr);
}

TEST(Candump, FileErrorsNameFileLineAndProblem) {
  TmpDir dir;
  struct Case {
    std::string text;
    int line;
    const char* reason;
  };
  // The backwards case has 0.9 after 1.0, and the error is charged to the later line, 2.
  const std::vector<Case> cases = {
      {"(1.0) can0 060#00\n(1.1) can0 062#00\n(1.2) can0 062#0\n", 3, "odd number"},
      {"(1.0) can0 060#00\n(0.9) can0 062#00\n", 2, "time goes backwards"},
      {"(1.0) can0 060##100\n", 1, "CAN FD"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write("bad.log", c.text);
    try {
      dbwsim::io::readCandumpFile(path);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), path);
      EXPECT_EQ(e.line(), c.line);
      // rfind with position 0 only matches at the start, so this checks that what() begins with
      // "path:line: ".
      EXPECT_EQ(std::string(e.what()).rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u)
          << e.what();
      EXPECT_NE(e.problem().find(c.reason), std::string::npos) << e.what();
    }
  }
  try {
    dbwsim::io::readCandumpFile(dir.file("missing.log"));
    ADD_FAILURE() << "no error for a missing file";
  } catch (const InputError& e) {
    // An unopenable file has no line, so line() is 0 and the message has only the path prefix
    // followed by the system's error text.
    EXPECT_EQ(e.line(), 0);
    EXPECT_EQ(std::string(e.what()),
              dir.file("missing.log") + ": cannot open: " + "No such file or directory");
  }
}

TEST(Candump, ChannelAndTopicsOfANamespace) {
  // An empty namespace or "/" gives can0; otherwise one leading slash is dropped and inner slashes
  // stay. topicInNamespace always returns one leading slash and does not double a trailing one.
  EXPECT_EQ(dbwsim::io::channelForNamespace(""), "can0");
  EXPECT_EQ(dbwsim::io::channelForNamespace("/"), "can0");
  EXPECT_EQ(dbwsim::io::channelForNamespace("/mkz"), "mkz");
  EXPECT_EQ(dbwsim::io::channelForNamespace("mkz"), "mkz");
  EXPECT_EQ(dbwsim::io::channelForNamespace("/fleet/f150"), "fleet/f150");
  EXPECT_EQ(dbwsim::io::topicInNamespace("", "can_bus_dbw/can_tx"), "/can_bus_dbw/can_tx");
  EXPECT_EQ(dbwsim::io::topicInNamespace("/", "ground_truth_odom"), "/ground_truth_odom");
  EXPECT_EQ(dbwsim::io::topicInNamespace("mkz/", "can_bus_dbw/can_rx"), "/mkz/can_bus_dbw/can_rx");
}
