#ifndef DBWSIM_TESTS_SIM_IO_TMPDIR_HH_
#define DBWSIM_TESTS_SIM_IO_TMPDIR_HH_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh directory under the system temp folder, removed with its contents at the end.
class TmpDir {
 public:
  TmpDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dbwsim_io_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TmpDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

/// One scratch folder for the whole test process, removed when it exits.
inline const TmpDir& scratchDir() {
  static TmpDir dir;
  return dir;
}
inline std::string tempDir() {
  return scratchDir().path();
}
/// Writes a file into the scratch folder; returns its path.
inline std::string writeFile(const std::string& name, const std::string& text) {
  return scratchDir().write(name, text);
}

#endif  // DBWSIM_TESTS_SIM_IO_TMPDIR_HH_
