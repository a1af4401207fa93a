#ifndef DBWSIM_FCARUPLUGIN_HH_
#define DBWSIM_FCARUPLUGIN_HH_

#include "dbwsim/fca/FcaPlatformPlugin.hh"
#include "dbwsim/ford/Frames.hh"
#include "dbwsim/kiv/kiv_fca_ru.hh"

namespace gazebo {

class FcaRUPlugin;
extern template class FcaPlatformPlugin<FcaRUPlugin>;

/// Platform plugin of the FCA RU platform (the Pacifica). Its brake command carries a pedal
/// position, read through the FCA brake table; see FcaPlatformPlugin for everything it shares
/// with WK2.
class DBWSIM_FCA_API FcaRUPlugin : public FcaPlatformPlugin<FcaRUPlugin> {
 public:
  FcaRUPlugin();
  ~FcaRUPlugin() override;

 protected:
  kiv_fca_ru::KivEmulator kiv_;

 private:
  friend class FcaPlatformPlugin<FcaRUPlugin>;
  static constexpr const kiv_params::PlatformParams& kParams = kiv_params::kFcaRU;
  static constexpr double kTrackWidth = 1.54;
  /// Pedal types 0..2 through pedal_to_torque into brake_cmd_, and brake_boo_; a frame of any
  /// other type commands nothing (zero torque, brake_boo_ false).
  __attribute__((visibility("hidden"))) void takeBrakeCmd(const ford::BrakeCmd& cmd);
};

}  // namespace gazebo

#endif  // DBWSIM_FCARUPLUGIN_HH_
