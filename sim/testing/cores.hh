#ifndef DBWSIM_SIM_TESTING_CORES_HH_
#define DBWSIM_SIM_TESTING_CORES_HH_

namespace dbwsim {
namespace testing {

/// The cores this process may use: those of its CPU affinity mask (which a batch scheduler
/// narrows to the task's allocation), fewer when SLURM_CPUS_PER_TASK says so; at least 1.
int usableCores();

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_CORES_HH_
