#ifndef DBWSIM_FCAWK2PLUGIN_HH_
#define DBWSIM_FCAWK2PLUGIN_HH_

#include "dbwsim/fca/FcaPlatformPlugin.hh"
#include "dbwsim/ford/Frames.hh"
#include "dbwsim/kiv/kiv_fca_wk2.hh"

namespace gazebo {

class FcaWK2Plugin;
extern template class FcaPlatformPlugin<FcaWK2Plugin>;

/// Platform plugin of the FCA WK2 platform (no vehicle plugin of its own). Its brake command
/// carries a deceleration; see FcaPlatformPlugin for everything it shares with RU.
///
/// The vehicle settings (dead bands, wheel-speed sign rule, max_brake_decel) default to zero
/// and false: a WK2 object that no vehicle configures commands no brake deceleration.
class DBWSIM_FCA_API FcaWK2Plugin : public FcaPlatformPlugin<FcaWK2Plugin> {
 public:
  FcaWK2Plugin();
  ~FcaWK2Plugin() override;

 protected:
  /// Upper clamp of a BrakeCmd deceleration and full scale of its fraction type, m/s^2.
  double max_brake_decel = 0.0;
  kiv_fca_wk2::KivEmulator kiv_;

 private:
  friend class FcaPlatformPlugin<FcaWK2Plugin>;
  static constexpr const kiv_params::PlatformParams& kParams = kiv_params::kFcaWK2;
  static constexpr double kTrackWidth = 1.65;
  /// Deceleration types 2 and 6 into brake_cmd_ (x mass_ x wheel_radius_) and brake_boo_.
  __attribute__((visibility("hidden"))) void takeBrakeCmd(const ford::BrakeCmd& cmd);
};

}  // namespace gazebo

#endif  // DBWSIM_FCAWK2PLUGIN_HH_
