#ifndef DBWSIM_TESTS_KIV_KIV_PROBE_HH_
#define DBWSIM_TESTS_KIV_KIV_PROBE_HH_

// C interface of the probe modules: each runs its own platform's Kiv copy and reports values
// that depend on that platform's parameters.
extern "C" {

struct KivProbeResult {
  char platform[16];           // name in the parameter record
  double hold_brake_torque;    // brake torque output while holding at standstill, N·m
  double hold_brake_decel;     // deceleration output while holding at standstill, m/s²
  double steering_rate_limit;  // steering-wheel rate output at 0.5 m/s, rad/s
  double brake_cmd;            // brake command of the Kiv step while holding, N·m
};

typedef void (*KivProbeFn)(KivProbeResult*);
}

#endif  // DBWSIM_TESTS_KIV_KIV_PROBE_HH_
