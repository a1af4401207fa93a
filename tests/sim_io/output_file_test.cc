// An output file's partial name is always a new file: whatever already has that name (an
// earlier partial file, a link to an input or elsewhere, a FIFO, a folder) is never opened,
// followed, truncated or removed, and the committed file is a plain file of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "candump.hh"
#include "recorder.hh"
#include "tmpdir.hh"

namespace {

namespace fs = std::filesystem;

// What a name is, without following it: type, link target, contents.
std::string describe(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link:" + fs::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "dir";
  if (S_ISREG(st.st_mode)) return "file(" + std::to_string(st.st_nlink) + "):" + readFile(path);
  return "other";
}

struct Taken {
  const char* name;
  // Puts something at PATH.partial; `outside` is a file elsewhere it may point at.
  std::function<void(const std::string& partial, const std::string& outside)> make;
};

void PrintTo(const Taken& t, std::ostream* os) {
  *os << t.name;
}

class OutputFilePartialName : public ::testing::TestWithParam<Taken> {};

TEST_P(OutputFilePartialName, IsNeverReusedThroughWhatHasIt) {
  TmpDir dir, elsewhere;
  const std::string path = dir.file("q.log");
  const std::string outside = elsewhere.write("input.log", "(0.0) can0 060#00\n");
  GetParam().make(path + ".partial", outside);
  const std::string taken = describe(path + ".partial");
  const std::string outside_before = describe(outside);

  std::string first_partial;
  {
    dbwsim::io::OutputFile f(path);
    first_partial = f.partialPath();
    f.stream() << "recorded\n";
    std::string error;
    ASSERT_TRUE(f.commit(error)) << error;
  }
  EXPECT_EQ(describe(path), "file(1):recorded\n");
  EXPECT_EQ(describe(path + ".partial"), taken);
  EXPECT_EQ(describe(outside), outside_before);
  EXPECT_FALSE(exists(first_partial)) << "renamed into place";

  // A failed run leaves its own partial file, named in what the caller reports.
  {
    dbwsim::io::OutputFile f(path);
    f.stream() << "half";
    f.abandon();
    EXPECT_EQ(describe(f.partialPath()), "file(1):half");
    EXPECT_EQ(f.partialPath() == path + ".partial", taken == "missing");
  }
  EXPECT_EQ(describe(path), "file(1):recorded\n");
  EXPECT_EQ(describe(outside), outside_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFilePartialName,
    ::testing::Values(
        Taken{"nothing", [](const std::string&, const std::string&) {}},
        Taken{"earlier_partial_file",
              [](const std::string& p, const std::string&) {
                std::ofstream(p) << "an earlier failed run\n";
              }},
        Taken{"hard_link_to_an_input",
              [](const std::string& p, const std::string& o) { fs::create_hard_link(o, p); }},
        Taken{"symlink_to_an_input",
              [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
        Taken{"dangling_symlink", [](const std::string& p,
                                     const std::string& o) { fs::create_symlink(o + ".new", p); }},
        Taken{"fifo", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0600); }},
        Taken{"folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }}),
    [](const ::testing::TestParamInfo<Taken>& i) { return i.param.name; });

}  // namespace
