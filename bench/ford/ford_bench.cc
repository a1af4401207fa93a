// Per-frame encode and decode of the Ford and Kiv codecs, derived from the frame tables,
// beside hand-written shift-and-mask codecs of the same frames (the form the codecs had before
// the tables; kept here only as the yardstick), and one CD4 platform step: the intake of a set
// of command frames and the report callbacks.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <dbwsim_compat/host.hh>
#include <rclcpp/rclcpp.hpp>

#include "dbwsim/ford/frames.hh"
#include "dbwsim/ford_cd4_plugin.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "fake_model.hh"

namespace {

using namespace dbwsim::ford;
using Bytes = std::array<uint8_t, 8>;

// ---------------------------------------------------------------------------------------------
// The hand-written yardstick.

// Out of line, as the library's codecs are to the benchmark.
namespace hand {

// Packs the eight bytes little-endian, byte i into bits 8i to 8i+7, so a field's bit position
// counts from bit 0 of d[0].
uint64_t load(const uint8_t d[8]) {
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w |= static_cast<uint64_t>(d[i]) << (8 * i);
  return w;
}
// Inverse of load: byte i takes bits 8i to 8i+7 of the word.
void store(uint64_t w, uint8_t d[8]) {
  for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(w >> (8 * i));
}
// Masks v to its low width bits and shifts them to pos, so a negative value keeps its two's
// complement bits (put(-1, 48, 16) fills bits 48 to 63). width must stay below 64 for the mask's
// shift.
uint64_t put(int64_t v, unsigned pos, unsigned width) {
  return (static_cast<uint64_t>(v) & ((1ull << width) - 1)) << pos;
}
// Clamps to the field's range before packing: 0 to 2^width-1 unsigned, -2^(width-1) to
// 2^(width-1)-1 signed. For angle_cmd = -20000 at width 15, lo is -16384, and -16384 masked to 15
// bits is 0x4000.
uint64_t sat(int64_t v, unsigned pos, unsigned width, bool is_signed) {
  const int64_t hi = is_signed ? (int64_t{1} << (width - 1)) - 1 : (int64_t{1} << width) - 1;
  const int64_t lo = is_signed ? -(int64_t{1} << (width - 1)) : 0;
  return put(v < lo ? lo : (v > hi ? hi : v), pos, width);
}

// noinline keeps this a real call, matching the library's codecs. With the bytes decodeFrame
// feeds, w's low word is 0xF91F8000: cmd_value 0x8000, cmd_type (0xF91 & 0xF) = 1, enable 1, clear
// 0, ignore 0.
[[gnu::noinline]] BrakeCmd decodeBrakeCmd(const uint8_t d[8]) {
  const uint64_t w = load(d);
  BrakeCmd m;
  m.cmd_value = static_cast<uint16_t>(w);
  m.cmd_type = static_cast<uint8_t>((w >> 20) & 0xF);
  m.enable = (w >> 24) & 1;
  m.clear = (w >> 25) & 1;
  m.ignore = (w >> 26) & 1;
  return m;
}

// Only angle_cmd is clamped; the other fields are masked, so out-of-range values wrap instead.
[[gnu::noinline]] void encodeSteeringReport(const SteeringReport& m, uint8_t d[8]) {
  store(put(m.angle, 0, 16) | sat(m.angle_cmd, 16, 15, true) | put(m.speed, 32, 16) |
            put(m.enabled, 56, 1) | put(m.override, 57, 1) | put(m.timeout, 63, 1),
        d);
}

// Brake torques clamp to 0..4095, wheel_torque to -8192..8191; longitudinal_accel is only masked
// to 10 bits. Bits 12 to 14 stay zero.
[[gnu::noinline]] void encodeBrakeInfoReport(const BrakeInfoReport& m, uint8_t d[8]) {
  store(sat(m.brake_torque, 0, 12, false) | put(m.stationary, 15, 1) |
            sat(m.brake_torque_copy, 16, 12, false) | sat(m.wheel_torque, 32, 14, true) |
            put(m.longitudinal_accel, 48, 10),
        d);
}

// Four 16-bit fields fill all 64 bits, so store writes every byte.
[[gnu::noinline]] void encodeWheelSpeedReport(const WheelSpeedReport& m, uint8_t d[8]) {
  store(put(m.front_left, 0, 16) | put(m.front_right, 16, 16) | put(m.rear_left, 32, 16) |
            put(m.rear_right, 48, 16),
        d);
}

}  // namespace hand

// Declared only: each record a benchmark encodes needs its own specialisation below.
template <typename Rec>
Rec sample();
template <>
SteeringReport sample() {
  SteeringReport m;
  m.angle = 286;
  // Below the 15-bit field's floor of -16384, so the hand codec takes the clamping branch.
  m.angle_cmd = -20000;
  m.speed = 3600;
  m.enabled = true;
  return m;
}
template <>
BrakeInfoReport sample() {
  BrakeInfoReport m;
  m.brake_torque = m.brake_torque_copy = 250;
  m.wheel_torque = -50;
  m.longitudinal_accel = 20;
  return m;
}
template <>
WheelSpeedReport sample() {
  // The negative speeds exercise the two's complement path of put.
  return {1000, -50, 400, -1};
}

template <typename Rec, void (*Encode)(const Rec&, uint8_t*)>
void encodeFrame(benchmark::State& state) {
  Rec m = sample<Rec>();
  Bytes b{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    Encode(m, b.data());
    benchmark::DoNotOptimize(b);
  }
}

template <typename Rec, Rec (*Decode)(const uint8_t*)>
void decodeFrame(benchmark::State& state) {
  // Trailing 0xFF bytes set bits no BrakeCmd field reads in the hand decoder, which ignores bits
  // above 26.
  Bytes b = {0x00, 0x80, 0x1F, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF};
  for (auto _ : state) {
    benchmark::DoNotOptimize(b);
    Rec m = Decode(b.data());
    benchmark::DoNotOptimize(m);
  }
}

// Each table codec is registered beside its hand-written counterpart under a matching name, so the
// pair sorts together in the output.
BENCHMARK_TEMPLATE(decodeFrame, BrakeCmd, decodeBrakeCmd)->Name("decode/BrakeCmd/table");
BENCHMARK_TEMPLATE(decodeFrame, BrakeCmd, hand::decodeBrakeCmd)->Name("decode/BrakeCmd/hand");
BENCHMARK_TEMPLATE(encodeFrame, SteeringReport, encodeSteeringReport)
    ->Name("encode/SteeringReport/table");
BENCHMARK_TEMPLATE(encodeFrame, SteeringReport, hand::encodeSteeringReport)
    ->Name("encode/SteeringReport/hand");
BENCHMARK_TEMPLATE(encodeFrame, BrakeInfoReport, encodeBrakeInfoReport)
    ->Name("encode/BrakeInfoReport/table");
BENCHMARK_TEMPLATE(encodeFrame, BrakeInfoReport, hand::encodeBrakeInfoReport)
    ->Name("encode/BrakeInfoReport/hand");
BENCHMARK_TEMPLATE(encodeFrame, WheelSpeedReport, encodeWheelSpeedReport)
    ->Name("encode/WheelSpeedReport/table");
BENCHMARK_TEMPLATE(encodeFrame, WheelSpeedReport, hand::encodeWheelSpeedReport)
    ->Name("encode/WheelSpeedReport/hand");

// One iteration times both directions together, an encode of the report and a decode of the fixed
// command bytes.
void kivRoundTrip(benchmark::State& state) {
  gazebo::KivReport r;
  r.speed_ref = 3.5f;
  r.speed_meas = -1.0f;
  r.accel_ref = 1.0f;
  r.pedals_enabled = true;
  const Bytes cmd = {0x20, 0x03, 0x90, 0x01, 0x1C, 0, 0, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(r);
    auto bytes = gazebo::encodeKivReport(r);
    benchmark::DoNotOptimize(bytes);
    auto m = gazebo::decodeKivCmd(cmd.data());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(kivRoundTrip)->Name("kiv/encodeReport+decodeCmd/table");

// ---------------------------------------------------------------------------------------------
// One CD4 platform step: six command frames through the intake, then the 20, 50 and 100 Hz
// report callbacks (with the Kiv step), as the base calls them.

class Cd4 : public gazebo::FordCD4Plugin {
 public:
  using FordCD4Plugin::data100Cb;
  using FordCD4Plugin::data20Cb;
  using FordCD4Plugin::data50Cb;
  using FordCD4Plugin::recvCan;
};

// dlc is 8 to match the full data array.
can_msgs::msg::Frame::ConstSharedPtr frame(uint32_t id, const Bytes& data) {
  auto f = std::make_shared<can_msgs::msg::Frame>();
  f->id = id;
  f->dlc = 8;
  f->data = data;
  return f;
}

void cd4PlatformStep(benchmark::State& state) {
  auto model = boost::make_shared<dbwsim_test::FakeModel>();
  Cd4 plugin;
  plugin.Load(model, dbwsim_test::pluginElement(
                         "<start_gear>4</start_gear><ros><namespace>/bench_cd4</namespace></ros>"));
  // Built once before the loop, so frame allocation stays out of the timed step.
  const can_msgs::msg::Frame::ConstSharedPtr frames[] = {
      frame(0x060, {0xE8, 0x03, 0x30, 0x01, 0, 0, 0, 0}),
      frame(0x062, {0x00, 0x40, 0x20, 0x01, 0, 0, 0, 0}),
      frame(0x064, {0x84, 0x03, 0x01, 0x0A, 0, 0, 0, 0}),
      frame(0x066, {0x04, 0, 0, 0, 0, 0, 0, 0}),
      frame(0x068, {0x01, 0, 0, 0, 0, 0, 0, 0}),
      frame(0x077, {40, 40, 40, 40, 40, 40, 0, 0}),
  };
  for (auto _ : state) {
    // recvCan is called directly, so no ROS transport is timed; the report callbacks then run in
    // 20, 50, 100 Hz order.
    for (const auto& f : frames) plugin.recvCan(f);
    plugin.data20Cb();
    plugin.data50Cb();
    plugin.data100Cb();
  }
  // Runs after the timed loop, so whatever it processes is not counted.
  dbwsim_compat::flushExecutor();
}
BENCHMARK(cd4PlatformStep);

}  // namespace

BENCHMARK_MAIN();
