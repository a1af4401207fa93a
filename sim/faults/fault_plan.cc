/*
 * Reads fault plans from YAML and turns each entry into a checked Fault, refusing anything it does
 * not know. A YAML document reaches parseFaultPlan through loadFaultFile or loadScenarioFaults
 * (both via loadYaml), and parseFaultPlan hands the faults list to parseFaults. parseFaults runs
 * Parser::entry on each element, then checkOverlaps on the result. Parser keeps the file name, so
 * every refusal throws InputError with that file and the 1-based line of the offending node.
 * checkPlan is a separate pass that matches a parsed plan against the vehicles of the world: their
 * channel names and their known command and report ids.
 */
#include "fault_plan.hh"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "candump.hh"

namespace dbwsim {
namespace faults {

using io::InputError;

namespace {

int lineOf(const YAML::Node& n) {
  const YAML::Mark m = n.Mark();
  return m.is_null() ? 0 : m.line + 1;
}

// Default stream formatting keeps messages short: 2.0 prints as "2" and 0.05 as "0.05".
std::string trim(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

class Parser {
 public:
  explicit Parser(const std::string& file) : file_(file) {}

  // Marked noreturn so callers can use it as a guard and go on as if the value were valid.
  [[noreturn]] void fail(const YAML::Node& at, const std::string& problem) const {
    throw InputError(file_, lineOf(at), problem);
  }

  // The whole scalar must be a number. "1.5s" fails because end stops at 's', "1e999" sets ERANGE,
  // and "inf" or "nan" parse but fail isfinite. errno is cleared first so an earlier error cannot
  // fail a good value.
  double number(const YAML::Node& n, const char* key) const {
    if (!n.IsScalar()) fail(n, std::string(key) + " must be a number");
    const std::string& s = n.Scalar();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
      fail(n, std::string(key) + " must be a finite number, got \"" + s + "\"");
    return v;
  }

  // "0x060" is read as hex and "96" as decimal. A bare "0x" has size 2, so it is read as decimal,
  // stops at 'x' and fails. A leading '-' is refused outright because strtoul would wrap it to a
  // large value. Only 11-bit ids pass: "0x800" is 2048, above 0x7FF, and fails.
  uint32_t id(const YAML::Node& n) const {
    if (!n.IsScalar()) fail(n, "a frame id must be a number such as 0x060");
    const std::string& s = n.Scalar();
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(hex ? s.c_str() + 2 : s.c_str(), &end, hex ? 16 : 10);
    // s.empty() is needed here because strtoul on "" leaves end at the terminating '\0', which
    // would otherwise pass.
    if (s.empty() || s[0] == '-' || *end != '\0' || errno == ERANGE || v > 0x7FF)
      fail(n, "frame id \"" + s + "\" is not a standard CAN id (0 to 0x7FF)");
    return static_cast<uint32_t>(v);
  }

  // Fails at the first key not in allowed, naming the whole allowed list; a key that is not a
  // scalar compares as "" and is always refused.
  void checkKeys(const YAML::Node& entry, std::initializer_list<const char*> allowed,
                 const std::string& what) const {
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      const std::string k = it->first.IsScalar() ? it->first.Scalar() : std::string();
      bool ok = false;
      for (const char* a : allowed) ok = ok || k == a;
      if (ok) continue;
      std::string list;
      for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
      fail(it->first, "unknown key \"" + k + "\" in " + what + " (expected one of: " + list + ")");
    }
  }

  std::string word(const YAML::Node& n, const char* key) const {
    if (!n.IsScalar()) fail(n, std::string(key) + " must be a word");
    return n.Scalar();
  }

  // The kind is whichever of the five kind keys is present; two of them fail. With none, the first
  // key other than from, to and vehicle is reported as an unknown kind, so a misspelt kind points
  // at itself.
  Fault entry(const YAML::Node& e) const {
    if (!e.IsMap()) fail(e, "a fault is a mapping such as {from: 1, to: 2, drop: commands}");
    Fault f;
    f.file = file_;
    f.line = lineOf(e);
    static const char* const kKinds[] = {"override", "drop", "delay", "corrupt", "bus_off"};
    const char* kind = nullptr;
    for (const char* k : kKinds) {
      if (!e[k]) continue;
      if (kind)
        fail(e, std::string("a fault has one kind; this one has both ") + kind + " and " + k);
      kind = k;
    }
    if (!kind) {
      for (auto it = e.begin(); it != e.end(); ++it) {
        const std::string k = it->first.IsScalar() ? it->first.Scalar() : std::string();
        if (k != "from" && k != "to" && k != "vehicle")
          fail(it->first, "unknown fault kind \"" + k +
                              "\" (expected one of: override, drop, delay, corrupt, bus_off)");
      }
      fail(e, "the fault names no kind (override, drop, delay, corrupt or bus_off)");
    }
    if (!e["from"]) fail(e, "the fault has no \"from\" time");
    if (!e["to"]) fail(e, "the fault has no \"to\" time");
    f.from = number(e["from"], "from");
    f.to = number(e["to"], "to");
    if (f.from < 0) fail(e["from"], "from must not be negative");
    // Written as !(to > from) so that equal times fail too: {from: 2, to: 2} would be a window
    // that covers no time.
    if (!(f.to > f.from))
      fail(e["to"], "the window ends (to: " + trim(f.to) +
                        ") before it starts (from: " + trim(f.from) + ")");
    if (e["vehicle"]) {
      f.vehicle = word(e["vehicle"], "vehicle");
      while (!f.vehicle.empty() && f.vehicle.front() == '/') f.vehicle.erase(0, 1);
      if (f.vehicle.empty()) f.vehicle = "can0";
    }

    // Keys are checked only once the kind is known, so each kind has its own allowed set: "by" on
    // a drop fault or "bits" on a delay fault is refused.
    const std::string k = kind;
    const YAML::Node& v = e[kind];
    if (k == "override") {
      f.kind = Fault::Kind::kOverride;
      override(e, word(v, "override"), f);
    } else if (k == "bus_off") {
      f.kind = Fault::Kind::kBusOff;
      if (!v.IsScalar() || v.Scalar() != "true") fail(v, "bus_off takes the value true");
      checkKeys(e, {"from", "to", "vehicle", "bus_off"}, "a bus_off fault");
    } else {
      const std::string what = word(v, kind);
      if (k == "drop" && what == "commands") {
        f.kind = Fault::Kind::kDropCommands;
      } else if (k == "drop" && what == "reports") {
        f.kind = Fault::Kind::kDropReports;
      } else if (k == "delay" && what == "commands") {
        f.kind = Fault::Kind::kDelayCommands;
      } else if (k == "corrupt" && what == "commands") {
        f.kind = Fault::Kind::kCorruptCommands;
      } else {
        fail(v, k + ": \"" + what + "\" is not known (expected " +
                    (k == "drop" ? "commands or reports" : "commands") + ")");
      }
      if (f.kind == Fault::Kind::kDelayCommands) {
        checkKeys(e, {"from", "to", "vehicle", "delay", "by", "ids"}, "a delay fault");
        if (!e["by"]) fail(e, "a delay fault needs \"by\" (seconds)");
        f.delay = number(e["by"], "by");
        // A delay of 0 passes; the accepted range is 0 to 3600 s inclusive.
        if (f.delay < 0) fail(e["by"], "a delay must not be negative, got " + trim(f.delay));
        if (f.delay > 3600) fail(e["by"], "a delay of more than an hour is not a delay");
      } else if (f.kind == Fault::Kind::kCorruptCommands) {
        checkKeys(e, {"from", "to", "vehicle", "corrupt", "ids", "probability", "bits"},
                  "a corrupt fault");
      } else {
        checkKeys(e, {"from", "to", "vehicle", "drop", "ids", "probability"}, "a drop fault");
      }
      if (e["ids"]) {
        const YAML::Node& ids = e["ids"];
        if (!ids.IsSequence() || ids.size() == 0)
          fail(ids, "ids must be a non-empty list such as [0x060, 0x062]");
        // Duplicate ids are kept as given.
        for (const auto& i : ids) f.ids.push_back(id(i));
      }
      // Probability stays at the Fault default of 1.0 when absent; delay faults cannot reach this,
      // since their key check refuses "probability".
      if (e["probability"]) {
        f.probability = number(e["probability"], "probability");
        if (f.probability < 0 || f.probability > 1)
          fail(e["probability"], "probability must be within [0, 1], got " + trim(f.probability));
      }
      if (e["bits"]) {
        const YAML::Node& bits = e["bits"];
        if (!bits.IsSequence() || bits.size() == 0)
          fail(bits, "bits must be a non-empty list of bit numbers 0 to 63");
        for (const auto& b : bits) {
          const double n = number(b, "a bit number");
          // number() accepts "3.0" as bit 3, while 3.5 and 64 fail, so the cast to uint8_t never
          // truncates.
          if (n < 0 || n > 63 || n != std::floor(n))
            fail(b, "bit numbers run from 0 to 63, got " + trim(n));
          f.bits.push_back(static_cast<uint8_t>(n));
        }
      }
    }
    return f;
  }

  // Each branch sets exactly one control of f.input, which controlOf and name() depend on. The
  // control name is checked before the keys, so an unknown control is reported ahead of any stray
  // key.
  void override(const YAML::Node& e, const std::string& control, Fault& f) const {
    using dbwsim::DriverInput;
    DriverInput& in = f.input;
    if (control == "brake") {
      checkKeys(e, {"from", "to", "vehicle", "override", "pedal", "torque"}, "a brake override");
      if (e["pedal"] && e["torque"]) fail(e, "a brake override takes pedal or torque, not both");
      if (e["pedal"]) {
        in.brake = DriverInput::Brake::kPedal;
        in.brake_value = pedal(e["pedal"]);
      } else if (e["torque"]) {
        in.brake = DriverInput::Brake::kTorque;
        in.brake_value = number(e["torque"], "torque");
        if (in.brake_value < 0) fail(e["torque"], "a brake torque must not be negative");
      } else {
        fail(e, "a brake override needs pedal (0 to 1) or torque (N·m)");
      }
    } else if (control == "throttle") {
      checkKeys(e, {"from", "to", "vehicle", "override", "pedal"}, "a throttle override");
      if (!e["pedal"]) fail(e, "a throttle override needs pedal (0 to 1)");
      in.throttle = DriverInput::Throttle::kPedal;
      in.throttle_value = pedal(e["pedal"]);
    } else if (control == "steering") {
      checkKeys(e, {"from", "to", "vehicle", "override", "angle_deg", "angle", "hold"},
                "a steering override");
      const int given = (e["angle_deg"] ? 1 : 0) + (e["angle"] ? 1 : 0) + (e["hold"] ? 1 : 0);
      if (given > 1) fail(e, "a steering override takes one of angle_deg, angle and hold");
      if (e["angle_deg"]) {
        in.steering = DriverInput::Steering::kAngle;
        // Degrees become radians: angle_deg 10 gives about 0.1745, while "angle" is stored
        // unconverted.
        in.steering_value = number(e["angle_deg"], "angle_deg") * M_PI / 180.0;
      } else if (e["angle"]) {
        in.steering = DriverInput::Steering::kAngle;
        in.steering_value = number(e["angle"], "angle");
      } else {
        if (e["hold"] && (!e["hold"].IsScalar() || e["hold"].Scalar() != "true"))
          fail(e["hold"], "hold takes the value true");
        in.steering = DriverInput::Steering::kHold;
      }
    } else {
      fail(e["override"],
           "override: \"" + control + "\" is not known (expected brake, throttle or steering)");
    }
  }

  double pedal(const YAML::Node& n) const {
    const double v = number(n, "pedal");
    // Both ends count: 0 and 1 are valid pedal positions.
    if (v < 0 || v > 1) fail(n, "a pedal position runs from 0 to 1, got " + trim(v));
    return v;
  }

 private:
  std::string file_;
};

// A fault without a vehicle acts on every vehicle, so it shares a vehicle with any other fault.
bool sameVehicle(const Fault& a, const Fault& b) {
  return a.vehicle.empty() || b.vehicle.empty() || a.vehicle == b.vehicle;
}

// 0 brake, 1 throttle, 2 steering; -1 none.
int controlOf(const Fault& f) {
  if (f.kind != Fault::Kind::kOverride) return -1;
  if (f.input.brake != dbwsim::DriverInput::Brake::kNone) return 0;
  if (f.input.throttle != dbwsim::DriverInput::Throttle::kNone) return 1;
  return 2;
}

YAML::Node loadYaml(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw InputError(path, 0, std::string("cannot open: ") + std::strerror(errno));
  try {
    return YAML::Load(in);
  } catch (const YAML::Exception& e) {
    throw InputError(path, e.mark.is_null() ? 0 : e.mark.line + 1, e.msg);
  }
}

}  // namespace

std::string Fault::name() const {
  switch (kind) {
    case Kind::kOverride:
      return controlOf(*this) == 0   ? "override brake"
             : controlOf(*this) == 1 ? "override throttle"
                                     : "override steering";
    case Kind::kDropCommands:
      return "drop commands";
    case Kind::kDelayCommands:
      return "delay commands";
    case Kind::kCorruptCommands:
      return "corrupt commands";
    case Kind::kDropReports:
      return "drop reports";
    case Kind::kBusOff:
      return "bus_off";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "?";
}

// Starting at 0 gives 0 for an empty plan; every parsed window has to > from >= 0, so otherwise
// the largest to wins.
double FaultPlan::end() const {
  double e = 0.0;
  for (const Fault& f : faults) e = std::max(e, f.to);
  return e;
}

// This plan's seed and file win, and the other's only fill gaps. Overlaps between the two lists
// are not checked here; checkOverlaps has to be given the combined list.
void FaultPlan::merge(const FaultPlan& other) {
  if (!seed) seed = other.seed;
  if (file.empty()) file = other.file;
  faults.insert(faults.end(), other.faults.begin(), other.faults.end());
}

// Each fault is compared with every earlier one, so the error lands on the later entry in list
// order.
void checkOverlaps(const std::vector<Fault>& faults) {
  // One pedal cannot be pressed two ways at once: overlapping overrides of one control on one
  // vehicle are refused.
  for (size_t i = 0; i < faults.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const Fault& a = faults[j];
      const Fault& b = faults[i];
      if (controlOf(a) < 0 || controlOf(a) != controlOf(b) || !sameVehicle(a, b)) continue;
      // Windows are half-open: [5, 7) and [7, 9) do not overlap because 7 < 7 is false, while [5,
      // 7) and [6.9, 8) do.
      if (a.from < b.to && b.from < a.to) {
        throw InputError(b.file, b.line,
                         b.name() + " overlaps the one at " + a.file + ":" +
                             std::to_string(a.line) +
                             ": one control cannot be held two ways at once");
      }
    }
  }
}

// Every entry is parsed before overlaps are checked, so a malformed entry is reported ahead of any
// overlap.
std::vector<Fault> parseFaults(const YAML::Node& list, const std::string& file) {
  const Parser p(file);
  if (!list.IsSequence()) p.fail(list, "faults must be a list of fault windows");
  std::vector<Fault> out;
  for (const auto& e : list) out.push_back(p.entry(e));
  checkOverlaps(out);
  return out;
}

// Seed is read in base 10 only, so "0x10" fails at 'x'. "-1" is refused explicitly because
// strtoull would wrap it, and a non-scalar seed becomes "" and fails. A scenario may lack faults,
// but a fault file must have them.
FaultPlan parseFaultPlan(const YAML::Node& root, const std::string& file, bool scenario_keys) {
  const Parser p(file);
  FaultPlan plan;
  plan.file = file;
  if (!root.IsMap()) p.fail(root, "a fault file is a mapping with a \"faults\" list");
  if (scenario_keys) {
    p.checkKeys(root, {"name", "duration", "setpoints", "seed", "faults"}, "the scenario");
  } else {
    p.checkKeys(root, {"seed", "faults"}, "a fault file");
  }
  if (root["seed"]) {
    const YAML::Node& s = root["seed"];
    const std::string text = s.IsScalar() ? s.Scalar() : std::string();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE)
      p.fail(s, "seed must be a whole number from 0 to 2^64 - 1");
    plan.seed = v;
  }
  if (root["faults"]) {
    plan.faults = parseFaults(root["faults"], file);
  } else if (!scenario_keys) {
    p.fail(root, "a fault file needs a \"faults\" list");
  }
  return plan;
}

FaultPlan loadFaultFile(const std::string& path) {
  return parseFaultPlan(loadYaml(path), path);
}

// The check only matches keys written at column 0 as "seed:" or "faults:". A file that cannot be
// opened gives no lines here, and so an empty plan rather than an error.
FaultPlan loadScenarioFaults(const std::string& path) {
  // Scenario files can be long; read one as a tree only when it has faults to give.
  std::ifstream in(path);
  std::string line;
  bool has = false;
  while (!has && std::getline(in, line))
    has = line.compare(0, 5, "seed:") == 0 || line.compare(0, 7, "faults:") == 0;
  FaultPlan plan;
  plan.file = path;
  if (!has) return plan;
  return parseFaultPlan(loadYaml(path), path, /*scenario_keys=*/true);
}

// A fault's targets are every vehicle when it names none, else the one with that channel. Ids are
// checked against report ids for drop reports and command ids for every other kind. A vehicle
// whose list is empty is skipped as not known.
void checkPlan(const FaultPlan& plan, const std::vector<VehicleIds>& vehicles) {
  for (const Fault& f : plan.faults) {
    std::vector<const VehicleIds*> targets;
    for (const VehicleIds& v : vehicles)
      if (f.vehicle.empty() || f.vehicle == v.channel) targets.push_back(&v);
    if (!f.vehicle.empty() && targets.empty()) {
      std::string list;
      for (const VehicleIds& v : vehicles) list += (list.empty() ? "" : ", ") + v.channel;
      throw InputError(f.file, f.line,
                       "no vehicle \"" + f.vehicle +
                           "\" in this world (vehicles: " + (list.empty() ? "none" : list) + ")");
    }
    const bool reports = f.kind == Fault::Kind::kDropReports;
    for (uint32_t id : f.ids) {
      for (const VehicleIds* v : targets) {
        const std::vector<uint32_t>& known = reports ? v->report_ids : v->command_ids;
        if (known.empty() || std::find(known.begin(), known.end(), id) != known.end()) continue;
        char hex[16];
        // Ids are printed with at least three hex digits, so 0x60 reads "0x060", as in the plan
        // files.
        std::snprintf(hex, sizeof(hex), "0x%03X", id);
        throw InputError(f.file, f.line,
                         std::string("frame id ") + hex + " is not a " +
                             (reports ? "report" : "command") + " frame of vehicle " + v->channel);
      }
    }
  }
}

}  // namespace faults
}  // namespace dbwsim
