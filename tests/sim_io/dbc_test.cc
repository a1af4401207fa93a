#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "dbc.hh"
#include "tmpdir.hh"

namespace {

using namespace dbwsim::io;

// Every platform whose codecs exist has its generated file in dbc/, identical to what the
// tables give now. Regenerate with `dbwsim dbc --platform NAME -o dbc/NAME.dbc`.
TEST(Dbc, FilesInTheRepositoryAreInStepWithTheTables) {
  int checked = 0;
  for (const dbwsim::PlatformEntry& p : dbwsim::kPlatforms) {
    const PlatformCodecs* codecs = codecsFor(p.platform);
    if (!codecs) continue;
    const std::string path = std::string(DBWSIM_SOURCE_DIR) + "/dbc/" + p.def->name + ".dbc";
    EXPECT_EQ(readFile(path), dbcText(p.platform, codecs->frames))
        << path << " is stale: regenerate it with dbwsim dbc --platform " << p.def->name << " -o "
        << path;
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

// The tables a DBC file is written from are sound: every field inside the frame's length and
// the 64-bit word, no two fields of a frame share a bit or a name, every frame id once.
TEST(Dbc, FrameTablesAreWellFormed) {
  for (const dbwsim::PlatformEntry& p : dbwsim::kPlatforms) {
    const PlatformCodecs* codecs = codecsFor(p.platform);
    if (!codecs) continue;
    std::set<uint32_t> ids;
    for (const dbwsim::can::FrameSpec& f : codecs->frames) {
      EXPECT_TRUE(ids.insert(f.id).second) << p.def->name << " " << f.name;
      uint64_t used = 0;
      std::set<std::string> names;
      for (const dbwsim::can::Signal& s : f.signals) {
        const std::string where = std::string(p.def->name) + " " + f.name + "." + s.name;
        EXPECT_TRUE(names.insert(s.name).second) << where;
        EXPECT_GE(s.width, 1) << where;
        EXPECT_LE(s.start + s.width, 8 * f.dlc) << where;
        const uint64_t bits = dbwsim::can::fieldMask(s.width) << s.start;
        EXPECT_EQ(used & bits, 0u) << where;
        used |= bits;
        EXPECT_NE(s.scale, 0.0) << where;
      }
    }
  }
}

TEST(Dbc, Command) {
  TmpDir dir;
  std::ostringstream out, err;
  const std::string file = dir.path() + "/cd4.dbc";
  EXPECT_EQ(runDbc("ford_cd4", file, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(readFile(file),
            dbcText(dbwsim::Platform::kFordCd4, codecsFor(dbwsim::Platform::kFordCd4)->frames));
  EXPECT_FALSE(std::ifstream(file + ".partial").good());

  // Standard output without a file; the P5 file has no position frames and its own brake
  // command types.
  EXPECT_EQ(runDbc("ford_p5", "", out, err), 0);
  EXPECT_NE(out.str().find("BO_ 96 BrakeCmd: 8 DRIVER"), std::string::npos);
  EXPECT_NE(out.str().find("VAL_ 96 cmd_type 2 \"DECEL_FRACTION\" 6 \"DECEL\" ;"),
            std::string::npos);
  EXPECT_EQ(out.str().find("GpsPositionReport"), std::string::npos);
  // Full double precision for the position scale.
  EXPECT_NE(readFile(file).find("(3.3333333249174757e-07,0)"), std::string::npos);

  std::ostringstream out2, err2;
  EXPECT_EQ(runDbc("ford_f150", "", out2, err2), 1);
  EXPECT_NE(err2.str().find("unknown platform \"ford_f150\""), std::string::npos);
  EXPECT_EQ(runDbc("ford_cd4", dir.path() + "/no/such/dir/x.dbc", out2, err2), 1);
  EXPECT_EQ(out2.str(), "");
}

}  // namespace
