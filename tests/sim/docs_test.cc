// The documentation against the product: every vehicle and platform the docs' tables name runs,
// decodes and is driven as the tables say, and no page says a part that ships is missing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../sim_io/tmpdir.hh"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

Outcome runDbwsim(const std::string& args) {
  ::setenv("GAZEBO_PLUGIN_PATH", DBWSIM_TEST_PLUGIN_DIR, 1);
  Outcome out;
  FILE* p = ::popen((std::string(DBWSIM_EXECUTABLE) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.output.append(buf.data(), n);
  const int status = ::pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::string source(const std::string& rel) {
  return std::string(DBWSIM_SOURCE_DIR) + "/" + rel;
}

std::string trim(std::string s) {
  const std::string ws = " \t`*";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row.substr(1));
  for (std::string c; std::getline(in, c, '|');) {
    c.erase(std::remove(c.begin(), c.end(), '`'), c.end());
    out.push_back(trim(c));
  }
  return out;
}

// The rows of every markdown table whose header has all the given columns, each row as
// column name -> cell.
std::vector<std::map<std::string, std::string>> tableRows(const std::string& path,
                                                          const std::vector<std::string>& need) {
  std::istringstream in(readFile(path));
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  bool wanted = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("|", 0) != 0) {
      header.clear();
      wanted = false;
      continue;
    }
    if (header.empty()) {
      header = cells(line);
      wanted = true;
      for (const std::string& n : need) {
        if (std::find(header.begin(), header.end(), n) == header.end()) wanted = false;
      }
      continue;
    }
    if (line.rfind("|---", 0) == 0 || !wanted) continue;
    const std::vector<std::string> c = cells(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < c.size(); ++i) row[header[i]] = c[i];
    rows.push_back(row);
  }
  return rows;
}

// "Ford CD4" and "`ford_cd4`" name the same platform.
std::string platformId(std::string name) {
  for (char& ch : name) {
    ch = ch == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return name;
}

const std::regex kPlatformName("[a-z]+_[a-z0-9]+");

struct Vehicle {
  std::string platform, plugin, world;
};

// Every vehicle of the vehicle tables of the README and the user's guide.
std::map<std::string, Vehicle> documentedVehicles() {
  std::map<std::string, Vehicle> out;
  for (const char* page : {"README.md", "docs/guide.md"}) {
    for (auto& row : tableRows(source(page), {"vehicle", "platform", "plugin library"})) {
      Vehicle v{platformId(row["platform"]), row["plugin library"], row["bundled world"]};
      // Without a world column the vehicle runs in the bundled world its plugin is named after.
      if (v.world.empty())
        v.world = std::regex_replace(v.plugin, std::regex("^libdbwsim_|\\.so$"), "");
      auto [at, added] = out.emplace(row["vehicle"], v);
      if (!added) {
        EXPECT_EQ(at->second.platform, v.platform) << row["vehicle"] << " in " << page;
        EXPECT_EQ(at->second.plugin, v.plugin) << row["vehicle"] << " in " << page;
        if (at->second.world != v.world && !row["bundled world"].empty())
          at->second.world = v.world;
      }
    }
  }
  return out;
}

// Each vehicle of the tables runs in its world with its plugin loaded (a plugin that fails to
// load ends the run with status 3), and what it sends decodes as its platform's frames. Each
// platform any table or the synopsis names writes its DBC file.
TEST(DbwsimDocs, EveryVehicleAndPlatformOfTheTablesRuns) {
  const auto vehicles = documentedVehicles();
  ASSERT_GE(vehicles.size(), 4u) << "the vehicle tables of README.md and docs/guide.md";
  std::set<std::string> platforms;
  TmpDir dir;
  for (const auto& [name, v] : vehicles) {
    platforms.insert(v.platform);
    const std::string rx = dir.file(v.world + "_rx.log");
    const Outcome run =
        runDbwsim("run " + v.world + " --duration 0.3 --no-progress --record-rx " + rx);
    ASSERT_EQ(run.status, 0) << name << " (" << v.world << ", " << v.plugin << ")\n" << run.output;
    const Outcome decoded = runDbwsim("decode " + rx + " --platform " + v.platform);
    EXPECT_EQ(decoded.status, 0) << name << "\n" << decoded.output;
    EXPECT_NE(decoded.output.find("GearReport"), std::string::npos)
        << name << "\n"
        << decoded.output.substr(0, 500);
    EXPECT_EQ(decoded.output.find("unknown id"), std::string::npos)
        << name << " sends frames its documented platform " << v.platform << " does not know";
  }
  // The synopsis' --platform list and the brake table's rows.
  std::smatch m;
  const std::string cli = readFile(source("docs/cli.md"));
  ASSERT_TRUE(std::regex_search(cli, m, std::regex("--platform ([a-z0-9_|]+)")));
  std::stringstream list(m[1].str());
  for (std::string p; std::getline(list, p, '|');) platforms.insert(p);
  for (auto& row : tableRows(source("docs/cli.md"), {"platform (vehicles)"})) {
    const std::string cell = row["platform (vehicles)"];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), kPlatformName);
         it != std::sregex_iterator(); ++it)
      platforms.insert(it->str());
  }
  EXPECT_GE(platforms.size(), 4u);
  for (const std::string& p : platforms) {
    const Outcome dbc = runDbwsim("dbc --platform " + p);
    EXPECT_EQ(dbc.status, 0) << p << "\n" << dbc.output.substr(0, 500);
    EXPECT_NE(dbc.output.find("BO_ "), std::string::npos) << p;
  }
}

// cli.md's table of brake forms per platform, tried on a vehicle of each platform that has
// one: a form marked "–" is refused when the run starts (status 1), any other one drives.
TEST(DbwsimDocs, BrakeFormsPerPlatformAreAsTheTableSays) {
  const auto vehicles = documentedVehicles();
  const auto rows =
      tableRows(source("docs/cli.md"), {"platform (vehicles)", "pedal", "torque", "decel"});
  ASSERT_GE(rows.size(), 3u);
  const std::map<std::string, std::string> forms = {
      {"pedal", "{pedal: 0.3}"},
      {"fraction (= plain number)", "{fraction: 0.3}"},
      {"torque", "{torque: 1000}"},
      {"decel", "{decel: 2.0}"}};
  TmpDir dir;
  int tried = 0;
  for (auto row : rows) {
    const std::string cell = row["platform (vehicles)"];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), kPlatformName);
         it != std::sregex_iterator(); ++it) {
      const std::string platform = it->str();
      std::string world;
      for (const auto& [name, v] : vehicles) {
        if (v.platform == platform) world = v.world;
      }
      if (world.empty()) continue;  // a platform without a vehicle of its own
      for (const auto& [column, form] : forms) {
        ASSERT_TRUE(row.count(column)) << "cli.md's brake table lacks the column " << column;
        const bool refused = row[column] == "–" || row[column] == "-";
        const std::string scenario =
            dir.write(platform + ".yaml", "setpoints:\n  - {at: 0.1, brake: " + form + "}\n");
        const Outcome out =
            runDbwsim("run " + world + " --duration 0.2 --no-progress --scenario " + scenario);
        EXPECT_EQ(out.status, refused ? 1 : 0) << platform << " (" << world << "), brake " << form
                                               << ": the table says \"" << row[column] << "\"\n"
                                               << out.output;
        ++tried;
      }
    }
  }
  EXPECT_GE(tried, 12);
}

// No page says that a part which ships is missing or comes later ("not built yet", "cannot be
// decoded yet", "until the ... plugins exist"): such sentences go stale as soon as the part
// lands, and a newcomer believes them.
TEST(DbwsimDocs, NoPageSaysAShippedPartIsMissing) {
  std::vector<std::string> pages = {source("README.md"), source("examples/drive_live.py")};
  for (const auto& e : std::filesystem::recursive_directory_iterator(source("docs"))) {
    if (e.path().extension() == ".md") pages.push_back(e.path().string());
  }
  const std::regex stale(
      "(\\b(not|n't|cannot|no)\\b[^.:;]{0,80}\\byet\\b)|"
      "(\\buntil the\\b[^.:;]{0,80}\\b(exists?|are built|is built|lands?)\\b)|"
      "(\\bnot (built|implemented|supported) (yet|so far)\\b)|"
      "(\\b(plugins?|codecs?|librar(y|ies))\\b[^.:;]{0,40}\\b(do|does) not exist\\b)",
      std::regex::icase);
  for (const std::string& page : pages) {
    std::string text = readFile(page);
    for (char& ch : text) {
      if (ch == '\n') ch = ' ';  // sentences run across lines
    }
    const std::string original = readFile(page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stale);
         it != std::sregex_iterator(); ++it) {
      const auto at = static_cast<size_t>(it->position());
      const long line =
          std::count(original.begin(), original.begin() + static_cast<long>(at), '\n') + 1;
      ADD_FAILURE() << page << ":" << line << ": \"" << it->str() << "\"";
    }
  }
}

}  // namespace
