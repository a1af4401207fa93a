// Fault plans as files give them: the minimal form of the guide, and every kind of bad input
// refused with its file and line.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../sim_io/tmpdir.hh"
#include "candump.hh"
#include "fault_plan.hh"
#include "fault_setup.hh"

namespace {

using dbwsim::DriverInput;
using dbwsim::faults::Fault;
using dbwsim::faults::FaultPlan;
using dbwsim::io::InputError;

const char* const kMinimal = R"(seed: 7
faults:
  - {from: 5.0, to: 7.0, override: brake, pedal: 0.3}        # driver presses the brake pedal
  - {from: 8.0, to: 9.0, override: throttle, pedal: 0.2}
  - {from: 10.0, to: 11.0, override: steering, angle_deg: 10} # driver holds the wheel at 10 deg
  - {from: 12.0, to: 12.5, drop: commands}                    # every command frame lost
  - {from: 13.0, to: 14.0, drop: commands, ids: [0x060], probability: 0.5}
  - {from: 14.0, to: 15.0, delay: commands, by: 0.05}
  - {from: 15.0, to: 16.0, corrupt: commands, probability: 0.1}
  - {from: 16.0, to: 17.0, drop: reports}
  - {from: 18.0, to: 18.5, bus_off: true}
)";

// Every parse is named "plan.yaml", so the InputError checks below can compare the file name and
// the "plan.yaml:N" locations against that fixed name.
FaultPlan parse(const std::string& text) {
  return dbwsim::faults::parseFaultPlan(YAML::Load(text), "plan.yaml");
}

TEST(FaultPlan, MinimalFormReadsAsWritten) {
  const FaultPlan p = parse(kMinimal);
  ASSERT_TRUE(p.seed);
  EXPECT_EQ(*p.seed, 7u);
  ASSERT_EQ(p.faults.size(), 9u);
  const auto& f = p.faults;
  EXPECT_EQ(f[0].kind, Fault::Kind::kOverride);
  EXPECT_EQ(f[0].input.brake, DriverInput::Brake::kPedal);
  EXPECT_DOUBLE_EQ(f[0].input.brake_value, 0.3);
  EXPECT_EQ(f[0].line, 3);
  EXPECT_EQ(f[1].input.throttle, DriverInput::Throttle::kPedal);
  EXPECT_EQ(f[2].input.steering, DriverInput::Steering::kAngle);
  // angle_deg is stored in radians: 10° becomes 10·π/180 = 0.174533 rad.
  EXPECT_NEAR(f[2].input.steering_value, 10.0 * M_PI / 180.0, 1e-12);
  EXPECT_EQ(f[3].kind, Fault::Kind::kDropCommands);
  EXPECT_TRUE(f[3].ids.empty());
  EXPECT_EQ(f[4].ids, std::vector<uint32_t>{0x060});
  EXPECT_DOUBLE_EQ(f[4].probability, 0.5);
  EXPECT_EQ(f[5].kind, Fault::Kind::kDelayCommands);
  EXPECT_DOUBLE_EQ(f[5].delay, 0.05);
  EXPECT_EQ(f[6].kind, Fault::Kind::kCorruptCommands);
  EXPECT_EQ(f[7].kind, Fault::Kind::kDropReports);
  EXPECT_EQ(f[8].kind, Fault::Kind::kBusOff);
  // end() gives 18.5 here, the "to" of the bus-off window, which is the latest window in the plan.
  EXPECT_DOUBLE_EQ(p.end(), 18.5);
  // A window includes its start and excludes its end.
  EXPECT_TRUE(f[3].activeAt(12.0));
  // Windows are half-open: 12.0 is inside the drop window and 12.5, its "to", is not.
  EXPECT_FALSE(f[3].activeAt(12.5));
}

TEST(FaultPlan, OtherFormsOfEachKind) {
  // These are the alternative forms: torque instead of pedal, a vehicle written with a leading
  // slash, a steering override with no value, an angle already in radians, and ids mixing decimal
  // and hex.
  const FaultPlan p = parse(R"(faults:
  - {from: 0, to: 1, override: brake, torque: 800, vehicle: /mkz}
  - {from: 0, to: 1, override: steering}
  - {from: 1, to: 2, override: steering, angle: -0.5}
  - {from: 0, to: 1, corrupt: commands, ids: [100, 0x62], bits: [0, 63]}
)");
  // With no seed key, seed stays an empty optional.
  EXPECT_FALSE(p.seed);
  EXPECT_EQ(p.faults[0].input.brake, DriverInput::Brake::kTorque);
  // "/mkz" is stored without its leading slash.
  EXPECT_EQ(p.faults[0].vehicle, "mkz");
  // A steering override without an angle means hold.
  EXPECT_EQ(p.faults[1].input.steering, DriverInput::Steering::kHold);
  EXPECT_DOUBLE_EQ(p.faults[2].input.steering_value, -0.5);
  EXPECT_EQ(p.faults[3].ids, (std::vector<uint32_t>{100, 0x62}));
  EXPECT_EQ(p.faults[3].bits, (std::vector<uint8_t>{0, 63}));
}

TEST(FaultPlan, BadInputIsRefusedAtItsLine) {
  struct Case {
    const char* text;
    int line;
    const char* problem;
  };
  const Case cases[] = {
      {"faults:\n  - {from: 0, to: 1, flood: commands}\n", 2, "unknown fault kind \"flood\""},
      {"faults:\n  - {from: 0, to: 1, drop: everything}\n", 2, "\"everything\" is not known"},
      {"faults:\n  - {from: 0, to: 1, override: clutch}\n", 2, "\"clutch\" is not known"},
      {"faults:\n  - {from: 0, to: 1, drop: commands, idz: [1]}\n", 2, "unknown key \"idz\""},
      {"faults:\n  - {from: 0, to: 1, drop: commands, ids: [0x800]}\n", 2, "not a standard CAN id"},
      {"faults:\n  - {from: 0, to: 1, drop: commands, ids: [bogus]}\n", 2, "not a standard CAN id"},
      {"faults:\n  -\n    from: 0\n    to: 1\n    drop: reports\n    probability: 1.5\n", 6,
       "within [0, 1]"},
      {"faults:\n  - {from: 0, to: 1, drop: reports, probability: -0.1}\n", 2, "within [0, 1]"},
      {"faults:\n  - {from: 0, to: 1, delay: commands, by: -0.05}\n", 2, "must not be negative"},
      {"faults:\n  - {from: 0, to: 1, delay: commands}\n", 2, "needs \"by\""},
      {"faults:\n  - {from: 2, to: 1, bus_off: true}\n", 2, "ends (to: 1) before it starts"},
      {"faults:\n  - {from: 0, to: 1, bus_off: false}\n", 2, "takes the value true"},
      {"faults:\n  - {to: 1, bus_off: true}\n", 2, "no \"from\""},
      {"faults:\n  - {from: 0, to: 1, drop: commands, delay: commands, by: 1}\n", 2,
       "has one kind"},
      {"faults:\n  - {from: 0, to: 1, override: brake}\n", 2, "needs pedal"},
      {"faults:\n  - {from: 0, to: 1, override: brake, pedal: 0.2, torque: 3}\n", 2, "not both"},
      {"faults:\n  - {from: 0, to: 1, override: throttle, pedal: 1.2}\n", 2, "from 0 to 1"},
      {"faults:\n  - {from: 0, to: 1, corrupt: commands, bits: [64]}\n", 2, "from 0 to 63"},
      // Two overrides of one control at once on one vehicle.
      {"faults:\n  - {from: 0, to: 2, override: brake, pedal: 0.2}\n"
       "  - {from: 1, to: 3, override: brake, torque: 500, vehicle: mkz}\n",
       3, "overlaps the one at plan.yaml:2"},
      {"seed: -3\nfaults: []\n", 1, "seed must be a whole number"},
      {"faults: []\nextra: 1\n", 2, "unknown key \"extra\""},
  };
  // A case that parses without throwing fails the test. For a thrown error, the file, line and a
  // substring of the problem are each checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "plan.yaml");
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(e.problem().find(c.problem), std::string::npos) << e.what();
    }
  }
}

TEST(FaultPlan, OverridesOfDifferentControlsOrVehiclesMayOverlap) {
  // Brake overrides on vehicles a and b overlap, and so does a throttle override. The brake at 3–4
  // starts exactly where 1–3 ends, which the half-open windows treat as no overlap.
  const FaultPlan p = parse(R"(faults:
  - {from: 0, to: 2, override: brake, pedal: 0.2, vehicle: a}
  - {from: 1, to: 3, override: brake, pedal: 0.2, vehicle: b}
  - {from: 1, to: 3, override: throttle, pedal: 0.2}
  - {from: 3, to: 4, override: brake, pedal: 0.4}
)");
  EXPECT_EQ(p.faults.size(), 4u);
}

TEST(FaultPlan, CheckedAgainstTheWorld) {
  const FaultPlan p = parse(R"(faults:
  - {from: 0, to: 1, drop: commands, ids: [0x060]}
  - {from: 0, to: 1, drop: reports, ids: [0x061], vehicle: mkz}
)");
  // Ids are built for mkz on the CD4 platform. 0x060 is accepted as a command id and 0x061 as a
  // report id, so the plan passes.
  const auto mkz = dbwsim::faults::vehicleIds("mkz", dbwsim::Platform::kFordCd4);
  EXPECT_NO_THROW(dbwsim::faults::checkPlan(p, {mkz}));

  // A vehicle that is not in the world.
  try {
    dbwsim::faults::checkPlan(p, {dbwsim::faults::vehicleIds("f150", std::nullopt)});
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), 3);
    EXPECT_NE(e.problem().find("no vehicle \"mkz\""), std::string::npos) << e.what();
  }
  // An id the platform does not read as a command.
  const FaultPlan wrong = parse("faults:\n  - {from: 0, to: 1, drop: commands, ids: [0x061]}\n");
  try {
    dbwsim::faults::checkPlan(wrong, {mkz});
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_NE(e.problem().find("0x061 is not a command frame"), std::string::npos) << e.what();
  }
}

TEST(FaultPlan, ScenarioFaultsGoToTheScenariosVehicleAndOverlapAcrossFiles) {
  TmpDir dir;
  const std::string sc =
      dir.write("s.yaml", std::string(kMinimal) + "setpoints:\n  - {at: 0, gear: drive}\n");
  // An empty fault-file path plus "mkz=path" reads the faults from the scenario itself. They are
  // assigned to vehicle mkz and carry the scenario path as their file. The scenario's seed becomes
  // the plan's seed.
  const FaultPlan p = dbwsim::faults::loadRunFaults("", {"mkz=" + sc});
  ASSERT_EQ(p.faults.size(), 9u);
  EXPECT_EQ(p.faults[0].vehicle, "mkz");
  EXPECT_EQ(p.faults[0].file, sc);
  EXPECT_EQ(*p.seed, 7u);

  // A scenario without faults is not read as a tree and gives nothing.
  const std::string plain = dir.write("p.yaml", "setpoints:\n  - {at: 0, gear: drive}\n");
  // A scenario without a "faults" key adds no faults.
  EXPECT_TRUE(dbwsim::faults::loadRunFaults("", {plain}).faults.empty());

  // The --faults file and a scenario press one pedal at once.
  const std::string f =
      dir.write("f.yaml", "faults:\n  - {from: 6, to: 6.5, override: brake, torque: 100}\n");
  try {
    dbwsim::faults::loadRunFaults(f, {sc});
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), sc);
    EXPECT_EQ(e.line(), 3);
  }
}

}  // namespace
