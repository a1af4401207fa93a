// The ROS 2 CDR codecs against byte strings worked out by hand from the classic CDR rules.
#include "ros2/cdr.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using dbwsim::ros2::CdrStatus;
using Bytes = std::vector<uint8_t>;

// Encodes into a buffer sized by encodedSize and expects encode to report exactly that many bytes
// written, so any disagreement between the two size paths fails whichever test called it.
template <class M>
Bytes encoded(const M& m) {
  Bytes out(dbwsim::ros2::encodedSize(m));
  EXPECT_EQ(dbwsim::ros2::encode(m, out.data(), out.size()), out.size());
  return out;
}

// The frame that encodes to kFrameBytes; its frame_id stays empty, so the string takes only its
// length word and one NUL byte.
can_msgs::msg::Frame steeringFrame() {
  can_msgs::msg::Frame f;
  f.header.stamp.sec = 1;
  f.header.stamp.nanosec = 2;
  f.id = 0x064;
  f.dlc = 8;
  f.data = {1, 2, 3, 4, 5, 6, 7, 8};
  return f;
}

// Encapsulation {0,1} LE, options = pad count; the string is 1 (length incl. NUL) + NUL, then
// 3 bytes of padding up to the uint32 id.
const Bytes kFrameBytes = {0x00, 0x01, 0x00, 0x00,  // encapsulation
                           0x01, 0x00, 0x00, 0x00,  // stamp.sec
                           0x02, 0x00, 0x00, 0x00,  // stamp.nanosec
                           0x01, 0x00, 0x00, 0x00,  // frame_id length 1
                           0x00, 0x00, 0x00, 0x00,  // NUL, pad to 4
                           0x64, 0x00, 0x00, 0x00,  // id
                           0x00, 0x00, 0x00, 0x08,  // is_rtr is_extended is_error dlc
                           1,    2,    3,    4,    5, 6, 7, 8};

TEST(Ros2Cdr, FrameBytesByHand) {
  EXPECT_EQ(encoded(steeringFrame()), kFrameBytes);

  // A 4-character frame id moves the id by 4; a 2-character one fits the padding.
  can_msgs::msg::Frame f = steeringFrame();
  // Worked layout: "abcd" has length 5 with its NUL. The length goes at 12, the characters at 16
  // to 19 and the NUL at 20. Padding runs to 24, where the id now sits, so the whole grows from 36
  // to 40 bytes.
  f.header.frame_id = "abcd";
  f.is_extended = true;
  const Bytes b = encoded(f);
  ASSERT_EQ(b.size(), 40u);
  EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 28),
            (Bytes{5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0x64, 0, 0, 0}));
  // With everything after the string shifted by 4, the three flag bytes sit at 28 to 30 and dlc at
  // 31, so byte 29 is is_extended.
  EXPECT_EQ(b[29], 1);
  // "ab" needs length 3 and ends at 19. Padding to 20 puts the id exactly where the empty string
  // put it, so the size stays 36.
  f.header.frame_id = "ab";
  EXPECT_EQ(encoded(f).size(), 36u);

  can_msgs::msg::Frame back;
  ASSERT_EQ(dbwsim::ros2::decode(kFrameBytes.data(), kFrameBytes.size(), &back), CdrStatus::kOk);
  EXPECT_EQ(back.id, 0x64u);
  EXPECT_EQ(back.dlc, 8);
  EXPECT_EQ(back.data, steeringFrame().data);
  EXPECT_EQ(back.header.stamp.nanosec, 2u);
}

// -2 is stored as little-endian two's complement after the 4-byte header. Clock is two uint32
// words. An empty TFMessage is only its zero sequence count.
TEST(Ros2Cdr, SmallTypesByHand) {
  std_msgs::msg::Int32 i;
  i.data = -2;
  EXPECT_EQ(encoded(i), (Bytes{0, 1, 0, 0, 0xfe, 0xff, 0xff, 0xff}));
  rosgraph_msgs::msg::Clock c;
  c.clock.sec = 5;
  c.clock.nanosec = 7;
  EXPECT_EQ(encoded(c), (Bytes{0, 1, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0}));
  tf2_msgs::msg::TFMessage empty;
  EXPECT_EQ(encoded(empty), (Bytes{0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(Ros2Cdr, TransformAlignsDoublesToEightFromThePayloadStart) {
  tf2_msgs::msg::TFMessage m;
  m.transforms.resize(1);
  auto& t = m.transforms[0];
  t.header.frame_id = "world";
  t.child_frame_id = "base_footprint";
  t.transform.translation.x = 1.0;
  t.transform.rotation.w = 1.0;
  const Bytes b = encoded(m);
  // count@0, stamp@4, "world" len 6 @12 + 6 bytes, child len 15 @24 + 15 bytes (to 43),
  // doubles from 48: payload 104 bytes.
  ASSERT_EQ(b.size(), 4u + 104u);
  // Offsets count from the payload, just after the 4-byte encapsulation. Alignment is measured
  // from there too, which is why the string ending at 43 is padded to 48 even though 52 is not a
  // multiple of 8 in the buffer.
  EXPECT_EQ(b[4 + 0], 1);
  EXPECT_EQ(b[4 + 12], 6);
  EXPECT_EQ(0, std::memcmp(&b[4 + 16], "world", 6));
  EXPECT_EQ(b[4 + 24], 15);
  EXPECT_EQ(0, std::memcmp(&b[4 + 28], "base_footprint", 15));
  // 1.0 as a little-endian IEEE 754 double: only the two high bytes are nonzero.
  const Bytes one = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
  EXPECT_EQ(Bytes(b.begin() + 4 + 48, b.begin() + 4 + 56), one);   // translation.x
  // rotation.w is the seventh double (translation x y z, then rotation x y z w), so it starts at
  // 48 + 6 × 8 = 96.
  EXPECT_EQ(Bytes(b.begin() + 4 + 96, b.begin() + 4 + 104), one);  // rotation.w
}

TEST(Ros2Cdr, OdometryLayoutAndRoundTrip) {
  nav_msgs::msg::Odometry o;
  o.header.stamp.sec = 12;
  o.header.frame_id = "w";
  o.child_frame_id = "b";
  o.pose.pose.position.x = 1.0;
  o.pose.pose.orientation.z = 0.5;
  o.pose.covariance[35] = 3.0;
  o.twist.twist.linear.x = 4.5;
  o.twist.twist.angular.z = -0.25;
  o.twist.covariance[0] = 7.0;
  const Bytes b = encoded(o);
  // Strings end at payload byte 22; the 85 doubles start at 24.
  ASSERT_EQ(b.size(), 4u + 24u + 85u * 8u);
  // The child_frame_id length word at 16 holds 2, for "b" and its NUL. The 85 doubles are 7 of
  // pose, 36 of its covariance, 6 of twist and 36 of its covariance.
  EXPECT_EQ(b[4 + 16], 2);
  // Byte 7 of the first double is the high byte of position.x = 1.0.
  EXPECT_EQ(b[4 + 24 + 7], 0x3f);

  nav_msgs::msg::Odometry back;
  ASSERT_EQ(dbwsim::ros2::decode(b.data(), b.size(), &back), CdrStatus::kOk);
  EXPECT_EQ(back.header.stamp.sec, 12);
  EXPECT_EQ(back.header.frame_id, "w");
  EXPECT_EQ(back.child_frame_id, "b");
  EXPECT_EQ(back.pose.pose.position.x, 1.0);
  EXPECT_EQ(back.pose.pose.orientation.z, 0.5);
  // orientation.w was not set here, so the 1.0 is the message's default, carried through encode
  // and decode.
  EXPECT_EQ(back.pose.pose.orientation.w, 1.0);
  EXPECT_EQ(back.pose.covariance[35], 3.0);
  EXPECT_EQ(back.twist.twist.linear.x, 4.5);
  EXPECT_EQ(back.twist.twist.angular.z, -0.25);
  EXPECT_EQ(back.twist.covariance[0], 7.0);

  // Too small a buffer: nothing claimed written.
  Bytes small(b.size() - 1);
  // One byte short: encode returns 0 rather than a partial count.
  EXPECT_EQ(dbwsim::ros2::encode(o, small.data(), small.size()), 0u);
}

TEST(Ros2Cdr, TransformsRoundTrip) {
  tf2_msgs::msg::TFMessage m;
  m.transforms.resize(2);
  m.transforms[0].header.frame_id = "world";
  m.transforms[0].child_frame_id = "car1/base_footprint";
  m.transforms[0].transform.translation.y = -3.0;
  m.transforms[1].header.stamp.nanosec = 999999999u;
  m.transforms[1].child_frame_id = "x";
  m.transforms[1].transform.rotation.x = 0.1;
  const Bytes b = encoded(m);
  tf2_msgs::msg::TFMessage back;
  ASSERT_EQ(dbwsim::ros2::decode(b.data(), b.size(), &back), CdrStatus::kOk);
  ASSERT_EQ(back.transforms.size(), 2u);
  EXPECT_EQ(back.transforms[0].child_frame_id, "car1/base_footprint");
  EXPECT_EQ(back.transforms[0].transform.translation.y, -3.0);
  EXPECT_EQ(back.transforms[1].header.stamp.nanosec, 999999999u);
  EXPECT_EQ(back.transforms[1].transform.rotation.x, 0.1);
  EXPECT_EQ(back.transforms[1].transform.rotation.w, 1.0);
}

// Takes the bytes by value and overwrites them from offset at, so shared tables such as
// kFrameBytes stay untouched.
Bytes patched(Bytes b, std::size_t at, std::initializer_list<uint8_t> with) {
  std::copy(with.begin(), with.end(), b.begin() + at);
  return b;
}

TEST(Ros2Cdr, MalformedFramesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    CdrStatus want;
  };
  // Offsets refer to kFrameBytes: 12 is the frame_id length, 16 its NUL, 20 the id, 24 to 26 the
  // three flags and 27 dlc. After the length word only 20 bytes remain, so a length of 21 claims
  // one more than exists. "bool 2" gives is_extended a value other than 0 or 1.
  const Case cases[] = {
      {"empty", {}, CdrStatus::kShort},
      {"header only", Bytes(kFrameBytes.begin(), kFrameBytes.begin() + 4), CdrStatus::kShort},
      {"three bytes", {0, 1, 0}, CdrStatus::kShort},
      {"big endian", patched(kFrameBytes, 1, {0x00}), CdrStatus::kEncapsulation},
      {"XCDR2 parameter list", patched(kFrameBytes, 1, {0x0b}), CdrStatus::kEncapsulation},
      {"nonzero first byte", patched(kFrameBytes, 0, {0x01}), CdrStatus::kEncapsulation},
      {"ends inside data", Bytes(kFrameBytes.begin(), kFrameBytes.end() - 1), CdrStatus::kShort},
      {"ends inside id", Bytes(kFrameBytes.begin(), kFrameBytes.begin() + 22), CdrStatus::kShort},
      {"string length huge", patched(kFrameBytes, 12, {0xff, 0xff, 0xff, 0xff}),
       CdrStatus::kStringLength},
      {"string length one past", patched(kFrameBytes, 12, {21, 0, 0, 0}), CdrStatus::kStringLength},
      {"string without NUL", patched(kFrameBytes, 16, {'x'}), CdrStatus::kStringLength},
      {"dlc 9", patched(kFrameBytes, 27, {9}), CdrStatus::kDlc},
      {"dlc 255", patched(kFrameBytes, 27, {255}), CdrStatus::kDlc},
      {"bool 2", patched(kFrameBytes, 25, {2}), CdrStatus::kBool},
  };
  for (const auto& c : cases) {
    can_msgs::msg::Frame f;
    EXPECT_EQ(dbwsim::ros2::decode(c.bytes.data(), c.bytes.size(), &f), c.want) << c.what;
  }

  // What is still acceptable: options bits (padding counts), trailing bytes, a length-0
  // empty string, dlc 0 and 8.
  const Case good[] = {
      {"options set", patched(kFrameBytes, 2, {0x00, 0x03}), CdrStatus::kOk},
      {"dlc 0", patched(kFrameBytes, 27, {0}), CdrStatus::kOk},
  };
  for (const auto& c : good) {
    can_msgs::msg::Frame f;
    EXPECT_EQ(dbwsim::ros2::decode(c.bytes.data(), c.bytes.size(), &f), c.want) << c.what;
  }
  // Four extra bytes after a complete frame are ignored, not refused.
  Bytes trailing = kFrameBytes;
  trailing.insert(trailing.end(), {0, 0, 0, 0});
  can_msgs::msg::Frame f;
  EXPECT_EQ(dbwsim::ros2::decode(trailing.data(), trailing.size(), &f), CdrStatus::kOk);
  // A frame_id length of 0 with no NUL byte at all, so the id moves up to 16 and the whole frame
  // is 32 bytes.
  const Bytes zero_len = {0,    1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                          0x64, 0, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  // Pre-filled so the check shows that decode replaces the string when the length is 0, instead of
  // keeping the old value.
  f.header.frame_id = "stale";
  EXPECT_EQ(dbwsim::ros2::decode(zero_len.data(), zero_len.size(), &f), CdrStatus::kOk);
  EXPECT_EQ(f.header.frame_id, "");
  EXPECT_EQ(f.data[7], 8);
}

TEST(Ros2Cdr, SequenceCountsBeyondThePayloadAreRefusedBeforeAllocating) {
  tf2_msgs::msg::TFMessage m;
  // A count near 2^31 with no bytes behind it must give kSequenceLength from the count alone, not
  // an attempt to build that many transforms.
  const Bytes huge = {0, 1, 0, 0, 0xff, 0xff, 0xff, 0x7f};
  EXPECT_EQ(dbwsim::ros2::decode(huge.data(), huge.size(), &m), CdrStatus::kSequenceLength);
  // Two announced, one present.
  tf2_msgs::msg::TFMessage one;
  one.transforms.resize(1);
  // Byte 4 is the low byte of the transform count, so setting it to 2 turns one encoded transform
  // into a claim of two.
  Bytes truncated = encoded(one);
  truncated[4] = 2;
  EXPECT_EQ(dbwsim::ros2::decode(truncated.data(), truncated.size(), &m),
            CdrStatus::kSequenceLength);
  std_msgs::msg::Int32 i;
  // Only 3 of the 4 int32 bytes follow the header.
  const Bytes short_int = {0, 1, 0, 0, 1, 2, 3};
  EXPECT_EQ(dbwsim::ros2::decode(short_int.data(), short_int.size(), &i), CdrStatus::kShort);
  // A null buffer of size 0 counts as short, like the empty vector above.
  EXPECT_EQ(dbwsim::ros2::decode(nullptr, 0, &i), CdrStatus::kShort);
}

// Every non-primitive field type named in a definition has its own MSG block, so a reader of
// the schema (an MCAP or rosbag2 tool) can resolve the whole message.
TEST(Ros2Cdr, DefinitionsCarryEveryTypeTheyUse) {
  // Types that need no MSG block; any other type named by a field must be defined in the same
  // definition.
  const std::set<std::string> primitives = {"bool",   "uint8",   "int32",
                                            "uint32", "float64", "string"};
  for (const auto* t :
       {&dbwsim::ros2::kFrameType, &dbwsim::ros2::kInt32Type, &dbwsim::ros2::kOdometryType,
        &dbwsim::ros2::kTFMessageType, &dbwsim::ros2::kClockType}) {
    std::string ros = t->ros_name;
    std::string pkg = ros.substr(0, ros.find('/'));
    // A name of the form pkg/.../Name must map to pkg::msg::dds_::Name_.
    std::string dds = pkg + "::msg::dds_::" + ros.substr(ros.rfind('/') + 1) + "_";
    EXPECT_EQ(dds, t->dds_name);
    std::set<std::string> defined, used;
    std::istringstream in(t->definition);
    std::string line;
    while (std::getline(in, line)) {
      // Blank lines and the '=' separator lines between blocks carry no field.
      if (line.empty() || line[0] == '=') continue;
      if (line.rfind("MSG: ", 0) == 0) {
        defined.insert(line.substr(5));
        // An unqualified type inside a block belongs to that block's package, so pkg switches at
        // each MSG header. Before the first header it is the top message's package.
        pkg = line.substr(5, line.find('/') - 5);
        continue;
      }
      // The field's type is its first word, with any array suffix such as [36] cut off.
      std::string type = line.substr(0, line.find(' '));
      type = type.substr(0, type.find('['));
      if (primitives.count(type)) continue;
      used.insert(type.find('/') == std::string::npos ? pkg + "/" + type : type);
    }
    for (const auto& u : used) EXPECT_TRUE(defined.count(u)) << t->ros_name << " uses " << u;
    // Every used type is defined, and the two sets have equal sizes, so the defined set is exactly
    // the used set and no MSG block goes unused.
    EXPECT_EQ(defined.size(), used.size()) << t->ros_name;
  }
}

}  // namespace

namespace {

// The graph information a ROS 2 participant announces: 24-byte GIDs (Galactic/Humble).
TEST(Ros2Cdr, ParticipantEntitiesInfoBytesByHand) {
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  info.gid.data[0] = 0xaa;
  rmw_dds_common::msg::NodeEntitiesInfo node;
  node.node_namespace = "/";
  node.node_name = "n";
  node.reader_gid_seq.resize(1);
  // The last of the 24 gid bytes, so b[4 + 71] confirms the reader gid fills 48 to 71 with no
  // padding inside it.
  node.reader_gid_seq[0].data[23] = 0xbb;
  info.node_entities_info_seq.push_back(node);
  const Bytes b = encoded(info);
  // gid@0..23, node count@24, "/"@28 (len 2), "n"@36 (len 2), readers@44, gid@48..71,
  // writers@72: 76 bytes of payload.
  ASSERT_EQ(b.size(), 4u + 76u);
  EXPECT_EQ(b[4 + 0], 0xaa);
  EXPECT_EQ(b[4 + 24], 1);
  EXPECT_EQ(Bytes(b.begin() + 4 + 28, b.begin() + 4 + 34), (Bytes{2, 0, 0, 0, '/', 0}));
  EXPECT_EQ(Bytes(b.begin() + 4 + 36, b.begin() + 4 + 42), (Bytes{2, 0, 0, 0, 'n', 0}));
  EXPECT_EQ(b[4 + 44], 1);
  EXPECT_EQ(b[4 + 71], 0xbb);
  // No writer gids: that sequence is only its zero count, which ends the payload at 76.
  EXPECT_EQ(b[4 + 72], 0);
}

}  // namespace
