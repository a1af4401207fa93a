// The socketcand protocol pieces: splitting a byte stream into commands, reading commands,
// writing frame lines.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "socketcand_protocol.hh"
#include "socketcand_server.hh"

namespace {

using dbwsim::net::Command;
using dbwsim::net::CommandReader;
using dbwsim::net::formatFrame;
using dbwsim::net::kMaxCommandBytes;
using dbwsim::net::kMaxUnterminatedBytes;
using dbwsim::net::parseCommand;
using dbwsim::net::WireFrame;

// Events as text: "C:open can0" for a command, "E:problem", "F:problem".
std::vector<std::string> feed(CommandReader& r, const std::string& bytes, size_t chunk = 0) {
  // Cuts the stream into pieces of `chunk` bytes, as separate socket reads would, and calls
  // consume repeatedly on each piece until it is used up, adding consume's returned byte count to
  // the offset and recording the event of each call, so a piece holding several commands yields
  // them all in order.
  std::vector<std::string> out;
  // A chunk of 0 feeds the whole stream at once; an empty stream gets 1 so the loop step is never
  // zero.
  if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const std::string piece = bytes.substr(at, chunk);
    size_t off = 0;
    while (off < piece.size()) {
      CommandReader::Event ev;
      off += r.consume(piece.data() + off, piece.size() - off, ev);
      switch (ev.kind) {
        case CommandReader::Kind::None:
          break;
        case CommandReader::Kind::Command:
          out.push_back("C:" + std::string(ev.text));
          break;
        case CommandReader::Kind::Error:
          out.push_back(std::string("E:") + ev.problem);
          break;
        case CommandReader::Kind::Fatal:
          out.push_back(std::string("F:") + ev.problem);
          break;
      }
    }
  }
  return out;
}

TEST(CommandReader, SplitsOnBracketsWhateverTheReads) {
  // Newlines and spaces between brackets are skipped, while the text inside a pair is kept as it
  // stands, so "< send 123 0  >" yields " send 123 0  " with both trailing spaces.
  const std::string stream = "< open can0 >< rawmode >\n< send 60 3 a 0 ff >  < send 123 0  >";
  const std::vector<std::string> expected = {"C: open can0 ", "C: rawmode ", "C: send 60 3 a 0 ff ",
                                             "C: send 123 0  "};
  // A fresh reader for each chunk size; sizes 1, 2, 3, 7 and 13 split commands at varied places,
  // and every split must give the same four events.
  for (size_t chunk : {0, 1, 2, 3, 7, 13}) {
    CommandReader r;
    EXPECT_EQ(feed(r, stream, chunk), expected) << "chunk " << chunk;
  }
}

TEST(CommandReader, SkipsMalformedInputAndGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> events;
  };
  // Exactly kMaxCommandBytes between the brackets is the largest command accepted; one byte more
  // is the "one byte too long" case.
  const std::string longest(kMaxCommandBytes, 'x');
  // In every malformed case the reader reports one error and then still delivers the "< echo >"
  // that follows.
  const std::vector<Case> cases = {
      {"text before a command", "garbage< echo >", {"E:text outside '< >'", "C: echo "}},
      {"stray closing bracket", "junk> < echo >", {"E:text outside '< >'", "C: echo "}},
      {"lone '>'", "> < echo >", {"E:text outside '< >'", "C: echo "}},
      {"command cut by '<'", "< send 1 < echo >", {"E:command without '>'", "C: echo "}},
      {"longest command accepted", "<" + longest + ">", {"C:" + longest}},
      {"one byte too long", "<" + longest + "y>< echo >", {"E:command too long", "C: echo "}},
      {"white space only", " \r\n\t ", {}},
      {"NUL bytes inside", std::string("< ec\0ho >", 9), {"C: ec" + std::string(1, '\0') + "ho "}},
  };
  for (const Case& c : cases) {
    CommandReader r;
    EXPECT_EQ(feed(r, c.bytes), c.events) << c.name;
  }
}

TEST(CommandReader, GivesUpAfterTooManyBytesWithoutClosingBracket) {
  CommandReader r;
  // Just under the limit, then a '>' resets the count.
  EXPECT_EQ(feed(r, "<" + std::string(kMaxUnterminatedBytes - 1, 'a') + ">", 4096),
            std::vector<std::string>{"E:command too long"});
  // The '>' ended the oversized command, so the count of bytes without '>' starts again from 0.
  EXPECT_EQ(r.unterminated(), 0u);
  // A reader of a socket sizes its reads by unterminated(): the last byte it may read is the
  // one that ends the connection.
  EXPECT_TRUE(feed(r, "< send 60 8 " + std::string(kMaxUnterminatedBytes - 20, '1'), 4096).empty());
  // "< send 60 8 " is 12 bytes, and 12 + (kMaxUnterminatedBytes - 20) = kMaxUnterminatedBytes - 8
  // bytes are now pending without a '>'.
  EXPECT_EQ(r.unterminated(), kMaxUnterminatedBytes - 8);
  // Topping the count up to exactly kMaxUnterminatedBytes still gives no event; the single "b"
  // after it is the first byte over the limit and gives the fatal event.
  EXPECT_TRUE(feed(r, std::string(kMaxUnterminatedBytes - r.unterminated(), 'b')).empty());
  EXPECT_EQ(feed(r, "b"), std::vector<std::string>{"F:too many bytes without '>'"});
  // Dead from then on.
  EXPECT_EQ(feed(r, "< echo >"), std::vector<std::string>{"F:too many bytes without '>'"});
}

TEST(ParseCommand, ReadsTheCommandsOfRawMode) {
  // Leading and trailing spaces around the command words are ignored.
  const Command open = parseCommand(" open mkz ");
  EXPECT_EQ(open.type, Command::Type::Open);
  EXPECT_EQ(open.channel, "mkz");
  EXPECT_EQ(parseCommand(" rawmode ").type, Command::Type::Rawmode);
  EXPECT_EQ(parseCommand("echo").type, Command::Type::Echo);

  struct Send {
    const char* text;
    uint32_t id;
    bool extended;
    std::vector<uint8_t> data;
  };
  // Ids above 7FF, or ids written with eight digits such as 00000060, come out extended; tabs, CR
  // and LF separate fields like spaces, and hex digits may be of either case.
  const std::vector<Send> sends = {
      {" send 60 3 a 0 ff ", 0x60, false, {0x0a, 0x00, 0xff}},
      {" send 123 0  ", 0x123, false, {}},
      {"send 7FF 8 1 2 3 4 5 6 7 8", 0x7ff, false, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"send 800 1 0", 0x800, true, {0}},
      {"send 00000060 1 FF", 0x60, true, {0xff}},
      {"send 1FFFFFFF 2 aB Cd", 0x1fffffff, true, {0xab, 0xcd}},
      {"\tsend\t66\t1\t4\r\n", 0x66, false, {4}},
  };
  for (const Send& s : sends) {
    const Command c = parseCommand(s.text);
    ASSERT_EQ(c.type, Command::Type::Send) << s.text << ": " << c.problem;
    EXPECT_EQ(c.frame.id, s.id) << s.text;
    EXPECT_EQ(c.frame.extended, s.extended) << s.text;
    ASSERT_EQ(c.frame.len, s.data.size()) << s.text;
    for (size_t i = 0; i < s.data.size(); ++i) EXPECT_EQ(c.frame.data[i], s.data[i]) << s.text;
  }
}

TEST(ParseCommand, RejectsWhatIsNotACommand) {
  // Command words are case sensitive ("SEND" is unknown); ids above 1FFFFFFF or longer than eight
  // digits are refused; a data byte must be one or two hex digits without a prefix, so "100" and
  // "0x1" fail; the length must equal the number of data bytes given.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"", "empty command"},
      {"   ", "empty command"},
      {"bcmmode", "unknown command"},
      {"SEND 60 0", "unknown command"},
      {"open", "open needs one channel name"},
      {"open a b", "open needs one channel name"},
      {"rawmode now", "unexpected arguments"},
      {"send", "send needs an id and a length"},
      {"send 60", "send needs an id and a length"},
      {"send xyz 1 0", "id is not a CAN id in hex"},
      {"send -1 1 0", "id is not a CAN id in hex"},
      {"send 20000000 0", "id is not a CAN id in hex"},
      {"send 123456789 0", "id is not a CAN id in hex"},
      {"send 60 z 0", "length is not a number"},
      {"send 60 9 1 2 3 4 5 6 7 8 9", "more than 8 data bytes"},
      {"send 60 2 1 2 3 4 5 6 7 8 9 10 11", "more than 8 data bytes"},
      {"send 60 3 1 2", "the number of data bytes differs from the length"},
      {"send 60 1 1 2", "the number of data bytes differs from the length"},
      {"send 60 1 100", "data byte is not hex"},
      {"send 60 1 g", "data byte is not hex"},
      {"send 60 1 0x1", "data byte is not hex"},
  };
  for (const auto& [text, problem] : bad) {
    const Command c = parseCommand(text);
    EXPECT_EQ(c.type, Command::Type::Invalid) << text;
    // The problem text is compared as a C string, so each rejection must set exactly this message.
    EXPECT_STREQ(c.problem, problem) << text;
  }
}

TEST(FormatFrame, WritesWhatPythonCanReads) {
  struct Case {
    WireFrame frame;
    int64_t sec;
    uint32_t usec;
    const char* line;
  };
  WireFrame std3;
  std3.id = 0x6a;
  std3.len = 3;
  std3.data = {0x00, 0xab, 0x0f};
  WireFrame empty;
  empty.id = 0x7ff;
  WireFrame ext;
  ext.id = 0x1234;
  ext.extended = true;
  ext.len = 8;
  ext.data = {1, 2, 3, 4, 5, 6, 7, 8};
  WireFrame bad_len = std3;
  bad_len.len = 200;
  // Standard ids are written with three hex digits and extended ids with eight; a negative second
  // count is written as 0.000000, a usec above 999999 is written as 999999, a length of 200 is cut
  // to 8 data bytes, and an empty frame leaves two spaces before '>'.
  const std::vector<Case> cases = {
      {std3, 12, 34, "< frame 06A 12.000034 00AB0F >\n"},
      {empty, 0, 0, "< frame 7FF 0.000000  >\n"},
      {ext, 4294967295LL, 999999, "< frame 00001234 4294967295.999999 0102030405060708 >\n"},
      {std3, -5, 10, "< frame 06A 0.000000 00AB0F >\n"},
      {bad_len, 1, 2000000, "< frame 06A 1.999999 00AB0F0000000000 >\n"},
  };
  for (const Case& c : cases) {
    // The line is taken from the count formatFrame returns, written into a buffer of kMaxFrameLine
    // bytes.
    char out[dbwsim::net::kMaxFrameLine];
    const size_t n = formatFrame(c.frame, c.sec, c.usec, out);
    EXPECT_EQ(std::string(out, n), c.line);
  }
}

TEST(ParseEndpoint, PortAloneIsLoopbackOtherAddressesOnlyWhenGiven) {
  const std::vector<std::tuple<const char*, const char*, uint16_t>> good = {
      {"29536", "127.0.0.1", 29536},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:29536", "0.0.0.0", 29536},
      {"localhost:1", "127.0.0.1", 1},
      {"192.168.1.5:65535", "192.168.1.5", 65535},
  };
  for (const auto& [text, host, port] : good) {
    const auto o = dbwsim::net::parseEndpoint(text);
    EXPECT_EQ(o.host, host) << text;
    EXPECT_EQ(o.port, port) << text;
  }
  // Ports above 65535 or negative, text that is not a number, incomplete IPv4 addresses, host
  // names other than localhost, empty host or port parts, exponents and overlong digit strings all
  // throw std::invalid_argument.
  for (const char* bad : {"", "65536", "-1", "http", "1.2.3:80", "host:80", ":80", "80:", "1e3",
                          "99999999999999999999"}) {
    EXPECT_THROW(dbwsim::net::parseEndpoint(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
