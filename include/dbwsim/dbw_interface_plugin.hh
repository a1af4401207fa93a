#ifndef DBWSIM_DBW_INTERFACE_PLUGIN_HH_
#define DBWSIM_DBW_INTERFACE_PLUGIN_HH_

#include <tf2_ros/transform_broadcaster.h>
#include <boost/any.hpp>
#include <can_msgs/msg/frame.hpp>
#include <cstdint>
#include <gazebo/common/common.hh>
#include <gazebo/gazebo.hh>
#include <gazebo/physics/physics.hh>
#include <gazebo_ros/node.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <memory>
#include <nav_msgs/msg/odometry.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/imu.hpp>
#include <std_msgs/msg/int32.hpp>
#include <string>
#include <vector>

#include "dbwsim/digital_filter.hh"
#include "dbwsim/driver_input.hh"

namespace gazebo {

/// Gear codes shared by the command state, the gear state and every platform's gear frames.
enum GearCode : uint8_t {
  GEAR_NONE = 0,
  GEAR_PARK = 1,
  GEAR_REVERSE = 2,
  GEAR_NEUTRAL = 3,
  GEAR_DRIVE = 4,
  GEAR_LOW = 5,
};

/// Base of every vehicle plugin: binds the model's steering and wheel joints and its
/// base_footprint link, drives them every physics step from the command state, measures
/// the vehicle for the report frames and, on request, publishes ground truth.
///
/// A platform class overrides recvCan() to decode its command frames into the command
/// members and the data*Cb()/versionTimerCb() hooks to publish its report frames on
/// can_pub_. A vehicle class sets parameters in its constructor.
///
/// Threads: the ROS executor thread only queues incoming CAN frames and lever messages.
/// OnUpdate() hands them to recvCan() / recvPhysicalTurnSignal() at the start of the next
/// physics step, on the simulation thread, so the command members are only ever touched by
/// one thread and everything one frame writes is seen together.
///
/// Driver override: a host that plays the safety driver calls setDriverInput() on the
/// simulation thread between steps. A held pedal or wheel sets the matching override flag
/// (throttle_override_, brake_override_, steering_override_); the drive-by-wire command of
/// that actuator is then ignored and the driver's own input acts instead. Nobody calling it
/// leaves every flag false.
class DbwInterfacePlugin : public ModelPlugin, public dbwsim::DriverControls {
 public:
  DbwInterfacePlugin();
  ~DbwInterfacePlugin() override;

  void Load(physics::ModelPtr model, sdf::ElementPtr sdf) override;
  void Reset() override;

  /// The driver's hands and feet from the next step on (see dbwsim::DriverControls). A brake
  /// or accelerator pedal position goes through the platform's pedal table; without one (the
  /// base class alone) a pedal position asks for no torque. Simulation thread only.
  void setDriverInput(const dbwsim::DriverInput& input) override;

  /// Frame name with the TF prefix: the name alone for an empty prefix, else prefix/name.
  static std::string tf_resolve(const std::string& prefix, const std::string& frame_name);

  /// Capacity of the queue between the executor thread and the simulation thread.
  static constexpr size_t kIntakeCapacity = 1024;

 protected:
  virtual void data20Cb() {}
  virtual void data50Cb() {}
  virtual void data100Cb() {}
  virtual void data1Cb() {}
  virtual void versionTimerCb() {}
  virtual void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg);
  virtual void recvPhysicalTurnSignal(const std_msgs::msg::Int32::ConstSharedPtr& msg);

  void OnUpdate(const common::UpdateInfo& info);
  void steeringUpdate(double dt);
  void driveUpdate(double dt);
  void dragUpdate();
  void setWheelTorque(double torque);
  void addThrottleForce();
  void addIdleForce();
  void addBrakeForce(double dt);
  void stopWheels();
  static double sigmoidForward(double v);
  static double sigmoidReverse(double v);
  static double sigmoidIdle(double v);
  void internalTimerCb();

  /// Messages the executor thread has queued and the next step has not yet handed on.
  size_t intakePending() const;
  /// Messages lost because the intake queue was full (the oldest one makes room).
  uint64_t intakeDropped() const;

  // Throttle command
  bool throttle_enable_ = false;
  bool throttle_clear_ = false;
  bool throttle_ignore_ = false;
  double throttle_cmd_ = 0.0;
  common::Time throttle_cmd_stamp_;
  common::Time throttle_kiv_stamp_;

  // Brake command
  bool brake_enable_ = false;
  bool brake_clear_ = false;
  bool brake_ignore_ = false;
  bool brake_boo_ = false;
  double brake_cmd_ = 0.0;
  common::Time brake_cmd_stamp_;
  common::Time brake_kiv_stamp_;

  // Steering command
  bool steering_enable_ = false;
  bool steering_clear_ = false;
  double steering_cmd_ = 0.0;
  double steering_rate_cmd_ = 0.0;
  common::Time steering_cmd_stamp_;
  common::Time steering_kiv_stamp_;

  // Gear and turn-signal command
  uint8_t gear_cmd_ = 0;
  common::Time gear_cmd_stamp_;
  common::Time gear_kiv_stamp_;
  int32_t turn_signal_ = 0;
  int32_t turn_signal_cmd_ = 0;
  common::Time turn_signal_cmd_stamp_;

  // Vehicle parameters; every platform constructor sets all of them.
  double mass_;
  double wheel_radius_;
  double wheelbase_;
  double track_width_;
  double steering_ratio_;
  double max_steering_angle_;
  double max_steering_rate_;
  double brake_pedal_min_;
  double brake_pedal_max_;
  double throttle_pedal_min_;
  double throttle_pedal_max_;

  // ROS handles and intake state
  gazebo_ros::Node::SharedPtr node_;
  rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr can_pub_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub_;
  bool awaiting_can_ = true;
  int32_t physical_turn_signal_ = 0;
  common::Time turn_signal_on_stamp_;
  common::Time physical_turn_signal_stamp_;
  uint8_t version_index_ = 0;
  common::Time sim_time_;
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr can_sub_;
  rclcpp::Subscription<std_msgs::msg::Int32>::SharedPtr turn_signal_sub_;
  int32_t data20_count_ = 0;
  int32_t data50_count_ = 0;
  int32_t data100_count_ = 0;
  int32_t data1_count_ = 0;
  int32_t version_count_ = 0;
  std::shared_ptr<tf2_ros::TransformBroadcaster> tf_broadcaster_;
  std::string tf_prefix_;

  // Gazebo handles
  event::ConnectionPtr update_connection_;
  physics::JointPtr steer_fl_joint_;
  physics::JointPtr steer_fr_joint_;
  physics::JointPtr wheel_rl_joint_;
  physics::JointPtr wheel_rr_joint_;
  physics::JointPtr wheel_fl_joint_;
  physics::JointPtr wheel_fr_joint_;
  physics::LinkPtr footprint_link_;

  // Dynamics constants and measured state
  double gravity_ = 9.81;
  double rolling_coeff_ = 0.01;
  double drag_coeff_ = 0.35;
  bool tilted_ = false;
  bool pub_tf_ = false;
  bool pub_odom_ = false;
  double speed_ = 0.0;
  double prev_speed_ = 0.0;
  sensor_msgs::msg::Imu imu_;
  double long_accel_ = 0.0;
  double wheel_torque_sum_ = 0.0;
  double wheel_torque_report_ = 0.0;
  double wheel_speed_fl_ = 0.0;
  double wheel_speed_fr_ = 0.0;
  double wheel_speed_rl_ = 0.0;
  double wheel_speed_rr_ = 0.0;
  DigitalFilter long_accel_filter_;
  DigitalFilter lat_accel_filter_;
  double ref_easting_ = 0.0;
  double ref_northing_ = 0.0;
  std::string utm_zone_;
  double latitude_ = 0.0;
  double longitude_ = 0.0;
  double heading_ = 0.0;
  bool throttle_override_ = false;
  bool throttle_timeout_ = true;
  bool brake_active_ = false;
  bool brake_override_ = false;
  bool brake_timeout_ = true;
  double brake_torque_ = 0.0;
  double steering_target_ = 0.0;
  DigitalFilter steering_filter_;
  bool steering_override_ = false;
  bool steering_timeout_ = true;
  double steering_angle_ = 0.0;
  uint8_t gear_ = 0;
  uint8_t gear_reject_ = 0;

  /// How often simulation time has gone backwards (a world reset) since construction. Each
  /// time, the command stamps above are expired; a platform expires the stamps it keeps
  /// itself (its Kiv emulator's) when it sees this count change.
  uint32_t time_resets_ = 0;

  // The driver's input (setDriverInput) and what it asks of the actuators.
  dbwsim::DriverInput driver_;
  double driver_brake_torque_ = 0.0;    ///< N·m, while brake_override_
  double driver_brake_pedal_ = 0.0;     ///< pedal position, while brake_override_
  double driver_throttle_ = 0.0;        ///< throttle fraction 0..1, while throttle_override_
  double driver_throttle_pedal_ = 0.0;  ///< pedal position, while throttle_override_
  double driver_steering_angle_ = 0.0;  ///< steering-wheel angle, rad, while steering_override_
  /// The platform's pedal tables (set by its constructor); null in the base alone.
  float (*brake_pedal_to_torque_)(float) = nullptr;
  float (*brake_torque_to_pedal_)(float) = nullptr;
  float (*throttle_pedal_to_fraction_)(float) = nullptr;

 private:
  /// The queue between the executor thread and the simulation thread. The subscription
  /// callbacks hold it by shared pointer, not the plugin: rclcpp does not wait for a callback
  /// that is running when its subscription goes away, so one may still be queueing after
  /// the plugin is gone.
  class Intake;

  void drainIntake();
  void restartAfterTimeJump(const common::Time& now);
  void updateTurnSignal();
  void runHooks();
  void servoSteering(const physics::JointPtr& joint, double target);

  // Hand-over between the executor thread (the subscription callbacks) and drainIntake().
  std::shared_ptr<Intake> intake_;
  std::shared_ptr<can_msgs::msg::Frame> frame_slot_;
  std::shared_ptr<std_msgs::msg::Int32> lever_slot_;

  // Kept between steps so that the per-step work does not allocate.
  boost::any vel_param_;
  std::string child_frame_id_;
  geometry_msgs::msg::TransformStamped transform_msg_;
  nav_msgs::msg::Odometry odom_msg_;
};

}  // namespace gazebo

#endif  // DBWSIM_DBW_INTERFACE_PLUGIN_HH_
