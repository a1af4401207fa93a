// libFuzzer target for the platforms of the shared platform implementation (Ford CD4 and P5, FCA
// WK2 and RU): arbitrary CAN frames (ids, flags, DLC, data)
// handed to recvCan() between physics steps and direct report callbacks, with arbitrary
// measured values in the fields the reports encode.
//
// Input: one byte choosing the platform or vehicle class (CD4, MKZ, Fusion, P5, F-150, WK2, RU,
// Pacifica), then a sequence of records, each an opcode byte
// followed by its operands (missing bytes read as zero):
//   0-3  frame: id (2 bytes, low 11 bits; opcode 1 takes the id from a list of the dialect's
//        ids instead), flags (bit 0 rtr, 1 extended, 2 error), dlc, 8 data bytes
//   4    physics steps: count (1 byte) x 1 ms through OnUpdate, which runs the hooks on
//        their schedule
//   5    one report callback chosen by the next byte (1 Hz, 20 Hz, 50 Hz, 100 Hz, version)
//   6    measured values: a double for one of the fields the reports read (any bit pattern)
//   7    vehicle motion: link velocity and wheel joint velocities, bounded finite values
//   8    simulation time jump (forward or back) by a signed 16-bit number of milliseconds
//
// Besides the sanitizers, the target checks the platform's own rules after each record: a
// remote, extended or error frame changes nothing; any other frame clears awaiting_can_; the
// brake-on-off handed to the base equals the platform's state after a brake frame (CD4) or
// the request threshold (P5, WK2) or the pedal threshold (RU); the version and Kiv report counters
// stay in their ranges.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "dbwsim/fca_ru_plugin.hh"
#include "dbwsim/fca_wk2_plugin.hh"
#include "dbwsim/ford_cd4_plugin.hh"
#include "dbwsim/ford_p5_plugin.hh"
#include "f150_plugin.hh"
#include "fake_model.hh"
#include "fusion_plugin.hh"
#include "mkz_plugin.hh"
#include "pacifica_plugin.hh"
#include "platform_probe.hh"

namespace {

template <class Base>
class Probe : public dbwsim_test::PlatformProbe<Base> {
 public:
  static constexpr bool kCD4 = std::is_base_of<gazebo::FordCD4Plugin, Base>::value;
  static constexpr bool kRU = std::is_base_of<gazebo::FcaRUPlugin, Base>::value;

  // Everything a received frame may change.
  struct Snapshot {
    bool awaiting;
    double throttle, brake, steering, steering_rate;
    bool throttle_enable, brake_enable, steering_enable, steering_clear, boo;
    uint8_t gear;
    int32_t turn_signal;
    gazebo::common::Time t_stamp, b_stamp, s_stamp, g_stamp, ts_stamp;
    double kiv_cmd_stamp, kiv_cfg_stamp;

    bool operator==(const Snapshot& o) const {
      // Bit-wise for the doubles: a NaN must compare equal to itself here.
      return awaiting == o.awaiting && same(throttle, o.throttle) && same(brake, o.brake) &&
             same(steering, o.steering) && same(steering_rate, o.steering_rate) &&
             throttle_enable == o.throttle_enable && brake_enable == o.brake_enable &&
             steering_enable == o.steering_enable && steering_clear == o.steering_clear &&
             boo == o.boo && gear == o.gear && turn_signal == o.turn_signal &&
             t_stamp == o.t_stamp && b_stamp == o.b_stamp && s_stamp == o.s_stamp &&
             g_stamp == o.g_stamp && ts_stamp == o.ts_stamp &&
             same(kiv_cmd_stamp, o.kiv_cmd_stamp) && same(kiv_cfg_stamp, o.kiv_cfg_stamp);
    }
    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  };

  Snapshot snapshot() const {
    return {this->awaiting_can_,
            this->throttle_cmd_,
            this->brake_cmd_,
            this->steering_cmd_,
            this->steering_rate_cmd_,
            this->throttle_enable_,
            this->brake_enable_,
            this->steering_enable_,
            this->steering_clear_,
            this->brake_boo_,
            this->gear_cmd_,
            this->turn_signal_cmd_,
            this->throttle_cmd_stamp_,
            this->brake_cmd_stamp_,
            this->steering_cmd_stamp_,
            this->gear_cmd_stamp_,
            this->turn_signal_cmd_stamp_,
            this->kiv_.cmd_stamp_,
            this->kiv_.cfg_stamp_};
  }

  void setMeasured(uint8_t which, double v) {
    switch (which % 16) {
      case 0:
        this->speed_ = v;
        break;
      case 1:
        this->wheel_speed_fl_ = v;
        break;
      case 2:
        this->wheel_speed_fr_ = v;
        break;
      case 3:
        this->wheel_speed_rl_ = v;
        break;
      case 4:
        this->wheel_speed_rr_ = v;
        break;
      case 5:
        this->latitude_ = v;
        break;
      case 6:
        this->longitude_ = v;
        break;
      case 7:
        this->heading_ = v;
        break;
      case 8:
        this->long_accel_ = v;
        break;
      case 9:
        this->wheel_torque_sum_ = v;
        break;
      case 10:
        this->brake_torque_ = v;
        break;
      case 11:
        this->steering_angle_ = v;
        break;
      case 12:
        this->imu_.linear_acceleration.x = v;
        break;
      case 13:
        this->imu_.linear_acceleration.y = v;
        break;
      case 14:
        this->imu_.angular_velocity.z = v;
        break;
      default:
        this->gear_ = static_cast<uint8_t>(std::fabs(v) < 256 ? std::fabs(v) : 0);
        break;
    }
  }

  // After a brake frame: CD4 hands its hysteresis state to the base; P5 and WK2 switch on at a
  // request of 0.5 m/s², i.e. at 0.5 x mass x wheel radius of brake torque; RU above the pedal
  // position 0.225, i.e. above 194 N·m through its brake table.
  bool booHandedOver() const {
    if constexpr (kCD4) {
      return this->brake_boo_ == this->boo_status_;
    } else {
      const double on_torque = kRU ? 194.0 : 0.5 * this->mass_ * this->wheel_radius_;
      if (this->brake_cmd_ > on_torque * 1.0001) return this->brake_boo_;
      if (this->brake_cmd_ < on_torque * 0.9999) return !this->brake_boo_;
      return true;
    }
  }

  void checkInvariants() const {
    if (this->version_index_ >= 10) fail("version_index_ out of range");
    if constexpr (kCD4) {
      if (this->kiv_report_count_ < 0 || this->kiv_report_count_ > 9)
        fail("kiv_report_count_ out of range");
    }
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
  }
};

// Reads operands; past the end of the input every byte is zero.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool done() const { return pos >= size; }
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  double f64() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(u8()) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
};

constexpr uint32_t kDialectIds[] = {0x060, 0x061, 0x062, 0x063, 0x064, 0x065, 0x066, 0x067,
                                    0x068, 0x069, 0x06A, 0x074, 0x076, 0x077, 0x078, 0x07F};
constexpr int kMaxSteps = 4000;

sdf::ElementPtr pluginSdf() {
  static sdf::ElementPtr element =
      dbwsim_test::pluginElement("<ros><namespace>/fuzz</namespace></ros>");
  return element;
}

template <class Vehicle>
void run(Reader& in) {
  auto model = boost::make_shared<dbwsim_test::FakeModel>();
  auto plugin = std::make_unique<Probe<Vehicle>>();
  {
    // The load line would be printed for every input and bury the fuzzer's own output.
    static const int null_fd = ::open("/dev/null", O_WRONLY);
    const int saved = ::dup(2);
    ::dup2(null_fd, 2);
    plugin->Load(model, pluginSdf());
    ::dup2(saved, 2);
    ::close(saved);
  }

  int64_t now_ms = 1000;
  int steps = 0;
  const auto step = [&] {
    gazebo::common::UpdateInfo info;
    info.simTime = gazebo::common::Time(static_cast<int32_t>(now_ms / 1000),
                                        static_cast<int32_t>((now_ms % 1000) * 1000000));
    plugin->OnUpdate(info);
    model->endStep();
    ++steps;
  };
  step();

  while (!in.done() && steps < kMaxSteps) {
    const uint8_t op = in.u8() % 9;
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3: {
        auto f = std::make_shared<can_msgs::msg::Frame>();
        const uint16_t id = in.u16();
        f->id =
            op == 1 ? kDialectIds[id % (sizeof kDialectIds / sizeof kDialectIds[0])] : (id & 0x7FF);
        const uint8_t flags = in.u8();
        f->is_rtr = flags & 1;
        f->is_extended = flags & 2;
        f->is_error = flags & 4;
        if (op == 3) f->id |= static_cast<uint32_t>(flags) << 11;  // beyond 11 bits
        f->dlc = in.u8();
        for (auto& b : f->data) b = in.u8();
        const auto before = plugin->snapshot();
        plugin->recvCan(f);
        if (f->is_rtr || f->is_extended || f->is_error) {
          if (!(plugin->snapshot() == before)) Probe<Vehicle>::fail("flagged frame had an effect");
        } else {
          if (plugin->snapshot().awaiting) Probe<Vehicle>::fail("frame left awaiting_can_ set");
          if (f->id == 0x060 && !plugin->booHandedOver())
            Probe<Vehicle>::fail("brake_boo_ differs from the brake-on-off state");
        }
        break;
      }
      case 4: {
        const int n = 1 + in.u8();
        for (int i = 0; i < n && steps < kMaxSteps; ++i) {
          ++now_ms;
          step();
        }
        break;
      }
      case 5:
        switch (in.u8() % 8) {
          case 0:
            plugin->data1Cb();
            break;
          case 1:
            plugin->data20Cb();
            break;
          case 2:
            plugin->data50Cb();
            break;
          case 3:
            plugin->data100Cb();
            break;
          default:
            plugin->versionTimerCb();
            break;
        }
        break;
      case 6: {
        const uint8_t which = in.u8();
        plugin->setMeasured(which, in.f64());
        break;
      }
      case 7: {
        // What a (possibly unstable) physics engine may report, kept finite.
        const auto bounded = [&in] { return static_cast<int16_t>(in.u16()) / 100.0; };
        model->link->linear.X(bounded());
        model->link->angular.Z(bounded());
        for (const char* j :
             {"wheel_fl_joint", "wheel_fr_joint", "wheel_rl_joint", "wheel_rr_joint"})
          model->joints[j]->velocity = bounded();
        break;
      }
      case 8: {
        now_ms += static_cast<int16_t>(in.u16());
        if (now_ms < 0) now_ms = 0;
        step();
        break;
      }
    }
    plugin->checkInvariants();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  switch (in.u8() % 5) {
    case 0:
      run<gazebo::FordCD4Plugin>(in);
      break;
    case 1:
      run<gazebo::MkzPlugin>(in);
      break;
    case 2:
      run<gazebo::FusionPlugin>(in);
      break;
    case 3:
      run<gazebo::FordP5Plugin>(in);
      break;
    case 4:
      run<gazebo::F150Plugin>(in);
      break;
    case 5:
      run<gazebo::FcaWK2Plugin>(in);
      break;
    case 6:
      run<gazebo::FcaRUPlugin>(in);
      break;
    default:
      run<gazebo::PacificaPlugin>(in);
      break;
  }
  return 0;
}
