/*
 * Encodes and decodes ROS 2 messages as little-endian classic CDR samples, each behind a four-byte
 * encapsulation header. One pair of field-layout functions per message type, put and get, drives
 * both passes of the Writer: the counting pass (null buffer) that yields encodedSize() and the
 * writing pass behind encode(). The sizes and bytes therefore cannot disagree. Decoding runs a
 * Reader through the matching get; the Reader's first fault sticks, and that fault becomes the
 * returned CdrStatus. The MessageType constants at the end pair each ROS type name with its DDS
 * type name and its field definition text.
 */
#include "ros2/cdr.hh"

#include <cstring>
#include <string>

namespace dbwsim {
namespace ros2 {
namespace {

// Writes little-endian classic CDR. With a null buffer it only counts, so that the sizes
// and the bytes come from the same code.
class Writer {
 public:
  Writer(uint8_t* buf, std::size_t capacity) : buf_(buf), cap_(capacity) {}

  // After the header, origin_ moves to 4, so all later alignment counts from the start of the body
  // and not from the start of the buffer.
  void header() {
    const uint8_t h[kEncapsulationSize] = {0x00, 0x01, 0x00, 0x00};
    raw(h, sizeof h);
    origin_ = pos_;
  }
  // Example: with origin_ 4 and pos_ 9, (9 - 4) % 4 is 1, so three zero bytes are added and pos_
  // becomes 12.
  void align(std::size_t n) {
    while ((pos_ - origin_) % n != 0) put(0);
  }
  void u8(uint8_t v) { put(v); }
  void boolean(bool v) { put(v ? 1 : 0); }
  // Writes byte by byte from the low end, so the output is little-endian whatever the host's byte
  // order.
  void u32(uint32_t v) {
    align(4);
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  // The double's bit pattern is copied into an integer and written low byte first, after padding
  // to 8 from origin_.
  void f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    align(8);
    for (int i = 0; i < 8; ++i) put(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // The length counts the terminating NUL. For example, "ab" goes out as length 3, then 'a', 'b',
  // 0, which is seven bytes in all.
  void str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size() + 1));
    raw(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    put(0);
  }
  // Pads the sample to a multiple of 4 and records the pad count in the low bits of the
  // header's options, as XCDR writers do.
  std::size_t finish() {
    // Example: a body of 7 bytes gets pad (4 - 3) % 4 = 1, and a body of 32 bytes gets 0.
    const std::size_t pad = (4 - (pos_ - origin_) % 4) % 4;
    for (std::size_t i = 0; i < pad; ++i) put(0);
    // Bytes past the capacity were counted but not stored, so a sample that did not fit returns 0
    // instead of a length.
    if (buf_ != nullptr && pos_ > cap_) return 0;
    // Byte 3 is the low byte of the header's options field. It is written only in the writing
    // pass, since the counting pass has nothing to write into.
    if (buf_ != nullptr) buf_[3] = static_cast<uint8_t>(pad);
    return pos_;
  }

 private:
  // With a null buffer, or at or past the capacity, the byte is dropped but pos_ still advances,
  // which is what makes the counting pass work.
  void put(uint8_t v) {
    if (buf_ != nullptr && pos_ < cap_) buf_[pos_] = v;
    ++pos_;
  }
  // Copies only what still fits below the capacity, yet advances by the full n so that finish()
  // sees the overflow.
  void raw(const uint8_t* p, std::size_t n) {
    if (buf_ != nullptr && pos_ < cap_)
      std::memcpy(buf_ + pos_, p, n <= cap_ - pos_ ? n : cap_ - pos_);
    pos_ += n;
  }

  uint8_t* buf_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  std::size_t origin_ = 0;
};

// Reads little-endian classic CDR; the first fault sticks and every later read yields 0.
class Reader {
 public:
  // Refuses a sample too short for the header, or one whose first two header bytes differ from
  // what Writer::header() writes. Both cases leave pos_ at 0, and every read then yields 0.
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {
    if (size < kEncapsulationSize) {
      fail(CdrStatus::kShort);
    } else if (data[0] != 0x00 || data[1] != 0x01) {
      fail(CdrStatus::kEncapsulation);
    } else {
      pos_ = origin_ = kEncapsulationSize;
    }
  }

  CdrStatus status() const { return status_; }
  bool ok() const { return status_ == CdrStatus::kOk; }
  // Returns 0 once a fault is set, so a size check made after a failed read rejects any count.
  std::size_t remaining() const { return ok() ? size_ - pos_ : 0; }
  void fail(CdrStatus s) {
    if (ok()) status_ = s;
  }

  // Padding is measured from origin_ like the writer's. If the padding itself would run past the
  // end, the read fails as kShort.
  void align(std::size_t n) {
    const std::size_t pad = (n - (pos_ - origin_) % n) % n;
    if (!need(pad)) return;
    pos_ += pad;
  }
  uint8_t u8() {
    if (!need(1)) return 0;
    return data_[pos_++];
  }
  // Any byte other than 0 or 1 sets kBool, but a value is still returned (v == 1), so decoding
  // carries on with the fault recorded.
  bool boolean() {
    const uint8_t v = u8();
    if (v > 1) fail(CdrStatus::kBool);
    return v == 1;
  }
  uint32_t u32() {
    align(4);
    if (!need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  // On a short payload the output is zero-filled, so the caller never sees uninitialised bytes.
  void bytes(uint8_t* out, std::size_t n) {
    if (need(n)) {
      std::memcpy(out, data_ + pos_, n);
      pos_ += n;
    } else {
      std::memset(out, 0, n);
    }
  }
  double f64() {
    align(8);
    if (!need(8)) return 0.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // A length of 1 decodes to an empty string. The length must fit in what remains, and its last
  // byte must be the NUL, which is dropped from the result.
  void str(std::string* out) {
    const uint32_t len = u32();
    if (!ok()) return;
    if (len == 0) {  // some writers send an empty string as length 0 without the NUL
      out->clear();
      return;
    }
    if (len > size_ - pos_ || data_[pos_ + len - 1] != 0) {
      fail(CdrStatus::kStringLength);
      return;
    }
    out->assign(reinterpret_cast<const char*>(data_ + pos_), len - 1);
    pos_ += len;
  }

 private:
  // Compares n against size_ - pos_ rather than computing pos_ + n, so that a huge n from the
  // payload cannot wrap around.
  bool need(std::size_t n) {
    if (!ok()) return false;
    if (n > size_ - pos_) {
      fail(CdrStatus::kShort);
      return false;
    }
    return true;
  }

  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t origin_ = 0;
  CdrStatus status_ = CdrStatus::kOk;
};

// Field layouts, shared by the writer and the reader where the shapes agree.
void put(Writer& w, const builtin_interfaces::msg::Time& t) {
  w.i32(t.sec);
  w.u32(t.nanosec);
}
void get(Reader& r, builtin_interfaces::msg::Time* t) {
  t->sec = r.i32();
  t->nanosec = r.u32();
}
void put(Writer& w, const std_msgs::msg::Header& h) {
  put(w, h.stamp);
  w.str(h.frame_id);
}
void get(Reader& r, std_msgs::msg::Header* h) {
  get(r, &h->stamp);
  r.str(&h->frame_id);
}
template <class V>
void putXyz(Writer& w, const V& v) {
  w.f64(v.x);
  w.f64(v.y);
  w.f64(v.z);
}
template <class V>
void getXyz(Reader& r, V* v) {
  v->x = r.f64();
  v->y = r.f64();
  v->z = r.f64();
}
void put(Writer& w, const geometry_msgs::msg::Quaternion& q) {
  w.f64(q.x);
  w.f64(q.y);
  w.f64(q.z);
  w.f64(q.w);
}
void get(Reader& r, geometry_msgs::msg::Quaternion* q) {
  q->x = r.f64();
  q->y = r.f64();
  q->z = r.f64();
  q->w = r.f64();
}

// Example: an empty frame_id and eight data bytes take stamp 8, string 5 (to 13), pad 3, id 4 (to
// 20), flags and dlc 4 (to 24), data 8 (to 32). The body is 32 bytes, which needs no final pad, so
// the sample is 36 bytes.
void put(Writer& w, const can_msgs::msg::Frame& m) {
  put(w, m.header);
  w.u32(m.id);
  w.boolean(m.is_rtr);
  w.boolean(m.is_extended);
  w.boolean(m.is_error);
  w.u8(m.dlc);
  for (uint8_t b : m.data) w.u8(b);
}
void get(Reader& r, can_msgs::msg::Frame* m) {
  get(r, &m->header);
  m->id = r.u32();
  m->is_rtr = r.boolean();
  m->is_extended = r.boolean();
  m->is_error = r.boolean();
  m->dlc = r.u8();
  r.bytes(m->data.data(), m->data.size());
  // The dlc range is checked only after the whole frame is read, so a short payload reports kShort
  // and not kDlc.
  if (r.ok() && m->dlc > 8) r.fail(CdrStatus::kDlc);
}

void put(Writer& w, const std_msgs::msg::Int32& m) {
  w.i32(m.data);
}
void get(Reader& r, std_msgs::msg::Int32* m) {
  m->data = r.i32();
}

void put(Writer& w, const rosgraph_msgs::msg::Clock& m) {
  put(w, m.clock);
}
void get(Reader& r, rosgraph_msgs::msg::Clock* m) {
  get(r, &m->clock);
}

// The fields follow the order of the Odometry definition text, with both 36-entry covariance
// arrays written in full after their pose and twist.
void put(Writer& w, const nav_msgs::msg::Odometry& m) {
  put(w, m.header);
  w.str(m.child_frame_id);
  putXyz(w, m.pose.pose.position);
  put(w, m.pose.pose.orientation);
  for (double c : m.pose.covariance) w.f64(c);
  putXyz(w, m.twist.twist.linear);
  putXyz(w, m.twist.twist.angular);
  for (double c : m.twist.covariance) w.f64(c);
}
void get(Reader& r, nav_msgs::msg::Odometry* m) {
  get(r, &m->header);
  r.str(&m->child_frame_id);
  getXyz(r, &m->pose.pose.position);
  get(r, &m->pose.pose.orientation);
  for (double& c : m->pose.covariance) c = r.f64();
  getXyz(r, &m->twist.twist.linear);
  getXyz(r, &m->twist.twist.angular);
  for (double& c : m->twist.covariance) c = r.f64();
}

void put(Writer& w, const geometry_msgs::msg::TransformStamped& t) {
  put(w, t.header);
  w.str(t.child_frame_id);
  putXyz(w, t.transform.translation);
  put(w, t.transform.rotation);
}
void get(Reader& r, geometry_msgs::msg::TransformStamped* t) {
  get(r, &t->header);
  r.str(&t->child_frame_id);
  getXyz(r, &t->transform.translation);
  get(r, &t->transform.rotation);
}

// Fewest bytes one TransformStamped can take: time 8, two empty strings 4 each, seven
// float64 56 (alignment padding only adds).
constexpr std::size_t kMinTransformBytes = 8 + 4 + 4 + 56;

void put(Writer& w, const tf2_msgs::msg::TFMessage& m) {
  w.u32(static_cast<uint32_t>(m.transforms.size()));
  for (const auto& t : m.transforms) put(w, t);
}
void get(Reader& r, tf2_msgs::msg::TFMessage* m) {
  const uint32_t n = r.u32();
  if (!r.ok()) return;
  // Refuse a count the payload cannot hold before allocating for it.
  if (n > r.remaining() / kMinTransformBytes) {
    // Example: 100 bytes remaining allow 100 / 72 = 1 transform, so a count of 2 is refused here
    // instead of being resized.
    r.fail(CdrStatus::kSequenceLength);
    return;
  }
  m->transforms.resize(n);
  for (auto& t : m->transforms) {
    get(r, &t);
    if (!r.ok()) return;
  }
}

// A Gid is its raw bytes with no length prefix. A sequence of them is a u32 count followed by each
// Gid, and ParticipantEntitiesInfo has no get, so it is only ever encoded.
void put(Writer& w, const rmw_dds_common::msg::Gid& g) {
  for (uint8_t b : g.data) w.u8(b);
}
void put(Writer& w, const std::vector<rmw_dds_common::msg::Gid>& gids) {
  w.u32(static_cast<uint32_t>(gids.size()));
  for (const auto& g : gids) put(w, g);
}
void put(Writer& w, const rmw_dds_common::msg::ParticipantEntitiesInfo& m) {
  put(w, m.gid);
  w.u32(static_cast<uint32_t>(m.node_entities_info_seq.size()));
  for (const auto& n : m.node_entities_info_seq) {
    w.str(n.node_namespace);
    w.str(n.node_name);
    put(w, n.reader_gid_seq);
    put(w, n.writer_gid_seq);
  }
}

// Runs the whole layout once with no buffer and returns what finish() counted, including the
// header and the final pad.
template <class M>
std::size_t sizeOf(const M& m) {
  Writer w(nullptr, 0);
  w.header();
  put(w, m);
  return w.finish();
}

template <class M>
std::size_t encodeInto(const M& m, uint8_t* buf, std::size_t capacity) {
  // The sample is laid out twice, once to size it and once to write it. A null buffer or too small
  // a capacity returns 0 with nothing written.
  if (buf == nullptr || capacity < sizeOf(m)) return 0;
  Writer w(buf, capacity);
  w.header();
  put(w, m);
  return w.finish();
}

template <class M>
CdrStatus decodeFrom(const uint8_t* data, std::size_t size, M* out) {
  // After a failure, *out may already hold the fields decoded before the fault. Only a kOk status
  // means it is complete.
  if (data == nullptr) return CdrStatus::kShort;
  Reader r(data, size);
  get(r, out);
  return r.status();
}

}  // namespace

// Values outside the enum fall through the switch and get "unknown".
const char* toString(CdrStatus status) {
  switch (status) {
    case CdrStatus::kOk:
      return "ok";
    case CdrStatus::kShort:
      return "short payload";
    case CdrStatus::kEncapsulation:
      return "wrong encapsulation";
    case CdrStatus::kStringLength:
      return "bad string length";
    case CdrStatus::kSequenceLength:
      return "bad sequence length";
    case CdrStatus::kBool:
      return "bad bool";
    case CdrStatus::kDlc:
      return "dlc above 8";
    case CdrStatus::kNoRoom:
      return "no room";
  }
  return "unknown";
}

std::size_t encodedSize(const can_msgs::msg::Frame& m) {
  return sizeOf(m);
}
std::size_t encodedSize(const std_msgs::msg::Int32& m) {
  return sizeOf(m);
}
std::size_t encodedSize(const nav_msgs::msg::Odometry& m) {
  return sizeOf(m);
}
std::size_t encodedSize(const tf2_msgs::msg::TFMessage& m) {
  return sizeOf(m);
}
std::size_t encodedSize(const rosgraph_msgs::msg::Clock& m) {
  return sizeOf(m);
}
std::size_t encodedSize(const rmw_dds_common::msg::ParticipantEntitiesInfo& m) {
  return sizeOf(m);
}

std::size_t encode(const can_msgs::msg::Frame& m, uint8_t* buf, std::size_t cap) {
  return encodeInto(m, buf, cap);
}
std::size_t encode(const std_msgs::msg::Int32& m, uint8_t* buf, std::size_t cap) {
  return encodeInto(m, buf, cap);
}
std::size_t encode(const nav_msgs::msg::Odometry& m, uint8_t* buf, std::size_t cap) {
  return encodeInto(m, buf, cap);
}
std::size_t encode(const tf2_msgs::msg::TFMessage& m, uint8_t* buf, std::size_t cap) {
  return encodeInto(m, buf, cap);
}
std::size_t encode(const rosgraph_msgs::msg::Clock& m, uint8_t* buf, std::size_t cap) {
  return encodeInto(m, buf, cap);
}

std::size_t encode(const rmw_dds_common::msg::ParticipantEntitiesInfo& m, uint8_t* buf,
                   std::size_t cap) {
  return encodeInto(m, buf, cap);
}

CdrStatus decode(const uint8_t* d, std::size_t n, can_msgs::msg::Frame* out) {
  return decodeFrom(d, n, out);
}
CdrStatus decode(const uint8_t* d, std::size_t n, std_msgs::msg::Int32* out) {
  return decodeFrom(d, n, out);
}
CdrStatus decode(const uint8_t* d, std::size_t n, nav_msgs::msg::Odometry* out) {
  return decodeFrom(d, n, out);
}
CdrStatus decode(const uint8_t* d, std::size_t n, tf2_msgs::msg::TFMessage* out) {
  return decodeFrom(d, n, out);
}
CdrStatus decode(const uint8_t* d, std::size_t n, rosgraph_msgs::msg::Clock* out) {
  return decodeFrom(d, n, out);
}

// The .msg texts, fields only, as the public message packages define them.
namespace {
// The separator line placed between a type's own fields and each type it depends on in the full
// definition text.
#define DBWSIM_MSG_SEP \
  "================================================================================\n"
#define DBWSIM_TIME_MSG "int32 sec\nuint32 nanosec\n"
#define DBWSIM_HEADER_MSG "builtin_interfaces/Time stamp\nstring frame_id\n"
#define DBWSIM_VECTOR3_MSG "float64 x\nfloat64 y\nfloat64 z\n"
// The trailing 0, 0, 0 and 1 are the field defaults as the definition text states them, not values
// this code writes.
#define DBWSIM_QUATERNION_MSG "float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n"
}  // namespace

// Each entry holds the ROS type name, the DDS type name as a ROS 2 middleware registers it, and
// the definition text. In that text each dependent type follows a separator and an "MSG:" line.
const MessageType kFrameType = {
    "can_msgs/msg/Frame", "can_msgs::msg::dds_::Frame_",
    "std_msgs/Header header\nuint32 id\nbool is_rtr\nbool is_extended\nbool is_error\n"
    "uint8 dlc\nuint8[8] data\n" DBWSIM_MSG_SEP
    "MSG: std_msgs/Header\n" DBWSIM_HEADER_MSG DBWSIM_MSG_SEP
    "MSG: builtin_interfaces/Time\n" DBWSIM_TIME_MSG};

const MessageType kInt32Type = {"std_msgs/msg/Int32", "std_msgs::msg::dds_::Int32_",
                                "int32 data\n"};

const MessageType kClockType = {"rosgraph_msgs/msg/Clock", "rosgraph_msgs::msg::dds_::Clock_",
                                "builtin_interfaces/Time clock\n" DBWSIM_MSG_SEP
                                "MSG: builtin_interfaces/Time\n" DBWSIM_TIME_MSG};

const MessageType kOdometryType = {
    "nav_msgs/msg/Odometry", "nav_msgs::msg::dds_::Odometry_",
    "std_msgs/Header header\nstring child_frame_id\ngeometry_msgs/PoseWithCovariance pose\n"
    "geometry_msgs/TwistWithCovariance twist\n" DBWSIM_MSG_SEP
    "MSG: std_msgs/Header\n" DBWSIM_HEADER_MSG DBWSIM_MSG_SEP
    "MSG: builtin_interfaces/Time\n" DBWSIM_TIME_MSG DBWSIM_MSG_SEP
    "MSG: geometry_msgs/PoseWithCovariance\nPose pose\nfloat64[36] covariance\n" DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Pose\nPoint position\nQuaternion orientation\n" DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Point\n" DBWSIM_VECTOR3_MSG DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Quaternion\n" DBWSIM_QUATERNION_MSG DBWSIM_MSG_SEP
    "MSG: geometry_msgs/TwistWithCovariance\nTwist twist\nfloat64[36] covariance\n" DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Twist\nVector3 linear\nVector3 angular\n" DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Vector3\n" DBWSIM_VECTOR3_MSG};

const MessageType kTFMessageType = {
    "tf2_msgs/msg/TFMessage", "tf2_msgs::msg::dds_::TFMessage_",
    "geometry_msgs/TransformStamped[] transforms\n" DBWSIM_MSG_SEP
    "MSG: geometry_msgs/TransformStamped\nstd_msgs/Header header\nstring child_frame_id\n"
    "Transform transform\n" DBWSIM_MSG_SEP "MSG: std_msgs/Header\n" DBWSIM_HEADER_MSG DBWSIM_MSG_SEP
    "MSG: builtin_interfaces/Time\n" DBWSIM_TIME_MSG DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Transform\nVector3 translation\nQuaternion rotation\n" DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Vector3\n" DBWSIM_VECTOR3_MSG DBWSIM_MSG_SEP
    "MSG: geometry_msgs/Quaternion\n" DBWSIM_QUATERNION_MSG};

}  // namespace ros2
}  // namespace dbwsim
