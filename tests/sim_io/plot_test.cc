#include <gtest/gtest.h>

#include "plot.hh"
#include "tmpdir.hh"

TEST(Plot, DrawsAPngFromASignalsCsv) {
  // Skipped without a Python; a Python without matplotlib fails the test instead, since
  // scripts/setup.sh installs matplotlib and its absence is a broken setup.
  if (!exists(dbwsim::io::kPlotPython)) GTEST_SKIP() << "no " << dbwsim::io::kPlotPython;
  const std::string script = dbwsim::io::findPlotScript();
  ASSERT_FALSE(script.empty());
  TmpDir dir;
  const std::string csv = dir.write("s.csv",
                                    "vehicle,time,x,y,yaw,speed,steering_angle,gear\n"
                                    "mkz,0.010000,0.000000,0.000000,0.000000,0.000000,,\n"
                                    "mkz,0.021000,0.010000,0.000000,0.000000,0.500000,0.100000,4\n"
                                    "f150,0.010000,0.000000,-3.000000,0.000000,0.000000,,1\n");
  // A title with spaces and quotes reaches the script as one argument, untouched by a shell.
  std::string error;
  ASSERT_TRUE(dbwsim::io::runPlot(script, csv, dir.file("p.png"), "it's a \"run\" $HOME", error))
      << error;
  EXPECT_EQ(readFile(dir.file("p.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");

  const std::string bad = dir.write("bad.csv", "vehicle,time\nmkz,0\n");
  EXPECT_FALSE(dbwsim::io::runPlot(script, bad, dir.file("q.png"), "", error));
  EXPECT_EQ(error, "the plot script failed with exit status 1");
  EXPECT_FALSE(exists(dir.file("q.png")));
}
