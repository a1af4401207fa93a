// libFuzzer target for fault plans: arbitrary text read as YAML and handed to the fault-plan
// reader. Besides the sanitizers, the target checks that the reader either refuses the input
// with a located InputError or returns a plan whose every fault is sound: a window that ends
// after it starts, a probability within [0, 1], a delay that is not negative, standard ids,
// bit numbers below 64, and an override that holds exactly one control.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "candump.hh"
#include "fault_plan.hh"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dbwsim::DriverInput;
  using dbwsim::faults::Fault;
  YAML::Node root;
  try {
    root = YAML::Load(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const YAML::Exception&) {
    return 0;  // not YAML: the file reader reports these with their line
  }
  for (bool scenario : {false, true}) {
    dbwsim::faults::FaultPlan plan;
    try {
      plan = dbwsim::faults::parseFaultPlan(root, "fuzz.yaml", scenario);
    } catch (const dbwsim::io::InputError& e) {
      check(e.file() == "fuzz.yaml");
      continue;
    }
    for (const Fault& f : plan.faults) {
      check(f.to > f.from && f.from >= 0);
      check(f.probability >= 0 && f.probability <= 1);
      check(f.delay >= 0);
      for (uint32_t id : f.ids) check(id <= 0x7FF);
      for (uint8_t b : f.bits) check(b < 64);
      if (f.kind == Fault::Kind::kOverride) {
        const int held = (f.input.brake != DriverInput::Brake::kNone) +
                         (f.input.throttle != DriverInput::Throttle::kNone) +
                         (f.input.steering != DriverInput::Steering::kNone);
        check(held == 1);
      }
    }
  }
  return 0;
}
