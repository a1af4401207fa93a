// The decoded-frame JSON against the decode tool's text, and the MCAP recorder's output rules.
// The recordings' content is read back by independent readers in tests/mcap.

#include <gtest/gtest.h>

#include <dbwsim_compat/host.hh>
#include <map>
#include <nav_msgs/msg/odometry.hpp>
#include <rclcpp/rclcpp.hpp>
#include <regex>
#include <sstream>
#include <tf2_msgs/msg/tf_message.hpp>

#include "alloc_counter.hh"
#include "candump.hh"
#include "frame_json.hh"
#include "mcap_recorder.hh"
#include "mcap_writer.hh"
#include "ros2/cdr.hh"
#include "tmpdir.hh"

using dbwsim::Platform;
using dbwsim::io::McapRecorder;
using dbwsim::io::RunIoVehicle;
using Frame = can_msgs::msg::Frame;

namespace {

std::map<std::string, std::string> jsonMembers(const std::string& json) {
  std::map<std::string, std::string> out;
  static const std::regex member("\"(\\w+)\":(-?[0-9.]+)");
  for (std::sregex_iterator it(json.begin(), json.end(), member), end; it != end; ++it) {
    out[(*it)[1]] = (*it)[2];
  }
  return out;
}

}  // namespace

// Every field of every frame of every platform, on data patterns that reach the sign bits,
// the largest counts and the named values: the JSON number is the text the decode tool shows
// (its leading number where the text adds a value name).
TEST(FrameJson, FieldsEqualTheDecodeToolsText) {
  const uint8_t patterns[][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                 {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
                                 {0x2C, 0x81, 0x04, 0x7F, 0x80, 0x01, 0xFE, 0x13},
                                 {0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}};
  int frames = 0;
  for (const Platform p :
       {Platform::kFordCd4, Platform::kFordP5, Platform::kFcaRu, Platform::kFcaWk2}) {
    const dbwsim::io::PlatformCodecs* codecs = dbwsim::io::codecsFor(p);
    ASSERT_NE(codecs, nullptr);
    for (const auto& def : codecs->frames) {
      ++frames;
      for (const auto& data : patterns) {
        std::string json;
        dbwsim::io::appendFrameJson(json, def, data);
        const auto members = jsonMembers(json);
        const auto described = codecs->describe(def.id, data);
        SCOPED_TRACE(std::string(def.name) + " " + json);
        EXPECT_EQ(described.name, def.name);
        ASSERT_EQ(members.size(), def.signals.size());
        for (const auto& field : described.fields) {
          const auto m = members.find(field.name);
          if (m == members.end()) continue;  // a meaning the dialect adds, not a table field
          EXPECT_EQ(m->second, field.value.substr(0, field.value.find(' '))) << field.name;
        }
      }
    }
  }
  EXPECT_GT(frames, 40);
}

TEST(FrameJson, SchemaListsEveryFieldWithItsType) {
  const auto* codecs = dbwsim::io::codecsFor(Platform::kFordCd4);
  const auto* gear = dbwsim::can::findFrame(codecs->frames, 0x067);
  const auto* steering = dbwsim::can::findFrame(codecs->frames, 0x065);
  ASSERT_TRUE(gear && steering);
  const std::string g = dbwsim::io::frameJsonSchema(*gear, "ford_cd4/GearReport");
  EXPECT_NE(g.find("\"title\":\"ford_cd4/GearReport\""), std::string::npos);
  EXPECT_NE(g.find("\"state\":{\"type\":\"integer\",\"description\":\"0 NONE, 1 PARK"),
            std::string::npos)
      << g;
  const std::string s = dbwsim::io::frameJsonSchema(*steering, "ford_cd4/SteeringReport");
  EXPECT_NE(s.find("\"angle\":{\"type\":\"number\",\"description\":\"deg\"}"), std::string::npos)
      << s;
  EXPECT_NE(s.find("\"required\":[\"angle\","), std::string::npos);
  EXPECT_EQ(dbwsim::io::jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

namespace {

// Publishes what a vehicle in namespace `ns` publishes, 0.2 s of it in 1 ms steps, through a
// recorder writing `path`; commits with `ok`.
bool recordShortRun(const std::string& path, bool ok, std::string* err_text = nullptr,
                    bool decoded = true) {
  auto node = std::make_shared<rclcpp::Node>("mcap_fake", "/mcap_a");
  auto rx = node->create_publisher<Frame>("can_bus_dbw/can_rx", 1000);
  auto tx = node->create_publisher<Frame>("can_bus_dbw/can_tx", 1000);
  auto odom = node->create_publisher<nav_msgs::msg::Odometry>("ground_truth_odom", 10);
  auto tf = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf", 10);
  McapRecorder rec(path, {RunIoVehicle{"/mcap_a", Platform::kFordCd4}}, 5'000'000'000, 1, decoded);
  for (int n = 0; n < 200; ++n) {
    rec.beforeStep(n * 0.001, (n + 1) * 0.001);
    if (n % 20 == 0) {
      Frame cmd;
      cmd.id = 0x064;
      cmd.dlc = 8;
      cmd.data[0] = static_cast<uint8_t>(n);
      tx->publish(cmd);
      dbwsim_compat::flushExecutor();  // delivered before the step, as RunIo does
    }
    if (n % 10 == 5) {
      Frame rep;
      rep.id = 0x065;
      rep.dlc = 8;
      rep.data[0] = static_cast<uint8_t>(n);
      rx->publish(rep);
      Frame unknown;
      unknown.id = 0x123;
      rx->publish(unknown);
      nav_msgs::msg::Odometry o;
      o.header.stamp = dbwsim::io::stampFromSeconds((n + 1) * 0.001);
      o.child_frame_id = "base_footprint";
      odom->publish(o);
      tf2_msgs::msg::TFMessage t;
      t.transforms.resize(1);
      t.transforms[0].child_frame_id = "base_footprint";
      tf->publish(t);
    }
  }
  std::ostringstream err;
  const bool committed = rec.finish(ok, err);
  if (err_text) *err_text = err.str();
  return committed;
}

}  // namespace

// A completed recording is renamed into place and is byte-identical from run to run; a failed
// one stays FILE.partial, still a complete MCAP file (summary and footer written).
TEST(McapRecorder, CommitsOnlyCompletedRunsAndRepeatsByteForByte) {
  TmpDir dir;
  ASSERT_TRUE(recordShortRun(dir.file("a.mcap"), true));
  ASSERT_TRUE(recordShortRun(dir.file("b.mcap"), true));
  const std::string a = readFile(dir.file("a.mcap"));
  EXPECT_FALSE(exists(dir.file("a.mcap.partial")));
  ASSERT_GT(a.size(), 1000u);
  EXPECT_EQ(a, readFile(dir.file("b.mcap")));
  const std::string magic("\x89MCAP0\r\n", 8);
  EXPECT_EQ(a.substr(0, 8), magic);
  EXPECT_EQ(a.substr(a.size() - 8), magic);
  // Decoded channels appear for the frames seen (SteeringCmd on tx, SteeringReport on rx),
  // none for an id the platform does not know.
  EXPECT_NE(a.find("/mcap_a/dbw/SteeringCmd"), std::string::npos);
  EXPECT_NE(a.find("/mcap_a/dbw/SteeringReport"), std::string::npos);
  EXPECT_NE(a.find("ford_cd4/SteeringReport"), std::string::npos);
  EXPECT_EQ(a.find("unknown"), std::string::npos);

  // The ROS 2 topics alone, all in one message encoding, as rosbag2 needs them.
  ASSERT_TRUE(recordShortRun(dir.file("ros.mcap"), true, nullptr, false));
  const std::string ros = readFile(dir.file("ros.mcap"));
  EXPECT_NE(ros.find("/mcap_a/can_bus_dbw/can_rx"), std::string::npos);
  EXPECT_EQ(ros.find("/dbw/"), std::string::npos);
  EXPECT_EQ(ros.find("json"), std::string::npos);

  std::string err;
  EXPECT_FALSE(recordShortRun(dir.file("c.mcap"), false, &err));
  EXPECT_FALSE(exists(dir.file("c.mcap")));
  const std::string partial = readFile(dir.file("c.mcap.partial"));
  EXPECT_EQ(partial.substr(partial.size() - 8), magic);
  EXPECT_NE(err.find("c.mcap is incomplete (left as"), std::string::npos) << err;

  // A run that stops on an error never calls finish(): the file is still closed properly.
  { McapRecorder dropped(dir.file("d.mcap"), {RunIoVehicle{"/mcap_d", Platform::kFordP5}}); }
  EXPECT_FALSE(exists(dir.file("d.mcap")));
  const std::string d = readFile(dir.file("d.mcap.partial"));
  EXPECT_EQ(d.substr(d.size() - 8), magic);
}

// The writer keeps one chunk in memory: with a small chunk size a long stream of messages is
// split into many chunks, each written as soon as it is full.
TEST(McapWriter, WritesEachChunkWhenFull) {
  std::ostringstream out;
  dbwsim::io::McapWriter::Options opt;
  opt.chunk_size = 4096;
  dbwsim::io::McapWriter w(out, opt);
  const uint16_t ch = w.addChannel(w.addSchema("s", "jsonschema", "{}"), "/t", "json");
  const uint8_t payload[64] = {};
  uint64_t written_after_first = 0;
  for (int i = 0; i < 1000; ++i) {
    w.write(ch, static_cast<uint64_t>(i) * 1000, static_cast<uint64_t>(i) * 1000, payload,
            sizeof payload);
    if (i == 100) written_after_first = w.bytesWritten();
  }
  EXPECT_GT(written_after_first, 4096u);  // chunks already on the stream mid-way
  w.finish();
  EXPECT_EQ(w.messageCount(), 1000u);
  EXPECT_GE(w.chunkCount(), 20u);
  EXPECT_EQ(out.str().size(), w.bytesWritten());
  EXPECT_EQ(dbwsim::io::crc32Update(0, "123456789", 9), 0xCBF43926u);
}

// What the recorder does per CAN frame (CDR, JSON, one message each into the open chunk)
// allocates nothing once its buffers have grown; only a chunk written out adds its index.
TEST(McapWriter, SteadyStateMessagesDoNotAllocate) {
  std::ostringstream out;
  dbwsim::io::McapWriter::Options opt;
  opt.chunk_size = 64 * 1024;
  dbwsim::io::McapWriter w(out, opt);
  const uint16_t raw = w.addChannel(w.addSchema("can_msgs/msg/Frame", "ros2msg", "x"), "/r", "cdr");
  const uint16_t json = w.addChannel(w.addSchema("j", "jsonschema", "{}"), "/j", "json");
  const auto* codecs = dbwsim::io::codecsFor(Platform::kFordCd4);
  const auto* def = dbwsim::can::findFrame(codecs->frames, 0x065);
  ASSERT_NE(def, nullptr);
  Frame f;
  f.id = 0x065;
  f.dlc = 8;
  std::vector<uint8_t> buf(256);
  std::string text;
  text.reserve(1024);
  const auto one = [&](int i) {
    f.data[0] = static_cast<uint8_t>(i);
    const size_t n = dbwsim::ros2::encode(f, buf.data(), buf.size());
    w.write(raw, static_cast<uint64_t>(i) * 1000000, static_cast<uint64_t>(i) * 1000000, buf.data(),
            n);
    text.clear();
    dbwsim::io::appendFrameJson(text, *def, f.data.data());
    w.write(json, static_cast<uint64_t>(i) * 1000000, static_cast<uint64_t>(i) * 1000000,
            reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  for (int i = 0; i < 5000; ++i) one(i);  // buffers and indexes reach their size
  const uint32_t chunks_before = w.chunkCount();
  const long before = dbwsim_test::threadAllocations();
  for (int i = 5000; i < 20000; ++i) one(i);
  const long allocations = dbwsim_test::threadAllocations() - before;
  const long chunks = w.chunkCount() - chunks_before;
  EXPECT_GT(chunks, 10);
  // Each chunk written: its list of message indexes, and now and then the growth of the
  // list of chunk indexes and of the output string.
  EXPECT_LE(allocations, 3 * chunks) << chunks << " chunks";
}
