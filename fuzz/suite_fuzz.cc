// libFuzzer target for test suites (`dbwsim test`): arbitrary text through the suite reader,
// with a fixed table of worlds (one MKZ, the four-vehicle fleet) in place of loading them.
// Besides the sanitizers, the target checks: the reader either accepts the suite or refuses
// it with a SuiteError (nothing else escapes), an accepted suite has at least one case, unique
// case names, and every expectation a window inside its case's duration.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "suite.hh"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

dbwsim::testing::WorldInfo world(const std::string& name, const std::string&) {
  dbwsim::testing::WorldInfo w;
  w.path = "/worlds/" + name + ".world";
  if (name == "mkz") {
    w.vehicles = {{"can0", dbwsim::Platform::kFordCd4}};
  } else if (name == "fleet") {
    w.vehicles = {{"mkz", dbwsim::Platform::kFordCd4},
                  {"f150", dbwsim::Platform::kFordP5},
                  {"pacifica", dbwsim::Platform::kFcaRu}};
  } else {
    w.error = "no such world";
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  dbwsim::testing::Suite suite;
  try {
    suite = dbwsim::testing::parseSuite(text, "/fuzz/suite.yaml", world);
  } catch (const dbwsim::testing::SuiteError&) {
    return 0;
  }
  check(!suite.cases.empty());
  std::set<std::string> names;
  for (const auto& c : suite.cases) {
    check(names.insert(c.name).second);
    check(c.duration > 0);
    for (const auto& e : c.expect) {
      check(e.from >= 0 && e.from <= e.to && e.to <= c.duration + 1e-9);
    }
  }
  return 0;
}
