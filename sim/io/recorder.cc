/*
 * Handles the output side of a run: a check of all output paths against each other and against the
 * inputs, and a file type written through a stream buffer that owns a descriptor. That file is
 * written either straight to a FIFO, a device or standard output, or to a fresh partial file that
 * is renamed on commit. Callers construct an OutputFile, write through stream(), then call
 * commit() after a good run or abandon() otherwise; the destructor abandons the file if neither
 * was called. The CSV row formatters use fixed decimals and write negative zero as zero, so equal
 * inputs give equal bytes.
 */
#include "recorder.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "candump.hh"
#include "files.hh"
#include "input_file.hh"

namespace dbwsim {
namespace io {

namespace {

// ",<v>" with a fixed number of decimals; a value that rounds to zero is written without a
// minus sign.
void appendFixed(std::string& s, double v, int decimals) {
  char buf[64];
  // Example: -0.0000001 at 6 decimals prints ",-0.000000". Everything after the minus is zeros and
  // dots, so it is printed again from 0.0 as ",0.000000". A value such as -0.5 keeps its sign.
  int n = std::snprintf(buf, sizeof buf, ",%.*f", decimals, v);
  if (buf[1] == '-' && std::strspn(buf + 2, "0.") == static_cast<size_t>(n - 2)) {
    n = std::snprintf(buf, sizeof buf, ",%.*f", decimals, 0.0);
  }
  s.append(buf, static_cast<size_t>(n));
}

// A text field, quoted (RFC 4180) only when it holds a comma, a quote or a line break.
void appendCsvText(std::string& s, const std::string& text) {
  // Inside the quotes each quote is doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    s += text;
    return;
  }
  s += '"';
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
}

std::string stampText(const builtin_interfaces::msg::Time& t) {
  char buf[32];
  // Seconds are printed as a signed int and microseconds are truncated from nanoseconds with six
  // digits; sec 12 and nanosec 3500000 give "12.003500".
  std::snprintf(buf, sizeof buf, "%d.%06u", static_cast<int>(t.sec),
                static_cast<unsigned>(t.nanosec / 1000u));
  return buf;
}

}  // namespace

namespace {

// Parent folder used to check that a new output can be created: "out.csv" gives ".", "/x" gives
// "/" and "a/b/c" gives "a/b".
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Each output is compared only with the ones before it, so an error names the later of two
// clashing options.
void checkOutputPaths(const std::vector<OutputPath>& outputs,
                      const std::vector<std::string>& inputs) {
  namespace fs = std::filesystem;
  // An existing file is identified by device and inode. A file not yet created has no inode, so it
  // is identified by its weakly canonical absolute path.
  struct Seen {
    const OutputPath* output;
    bool exists;
    dev_t dev;
    ino_t ino;
    std::string canonical;
  };
  std::vector<Seen> seen;
  const OutputPath* to_stdout = nullptr;
  for (const OutputPath& o : outputs) {
    const std::string what = o.option + " " + o.path;
    // Standard output may be claimed once; it is neither stat-ed nor compared with the files.
    if (isStdoutPath(o.path)) {
      if (to_stdout) {
        throw InputError(what, 0, "standard output is already taken by " + to_stdout->option);
      }
      to_stdout = &o;
      continue;
    }
    struct stat st;
    // stat follows symbolic links, so a link to an input or to another output is caught as well.
    Seen s{&o, ::stat(o.path.c_str(), &st) == 0, 0, 0, {}};
    if (s.exists) {
      if (S_ISDIR(st.st_mode)) throw InputError(what, 0, "is a folder; name a file in it");
      if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        throw InputError(what, 0, "is not a regular file, a FIFO or a character device");
      }
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      for (const std::string& in : inputs) {
        struct stat ist;
        // An input that cannot be stat-ed is skipped. Any input sharing device and inode with this
        // output is refused, hard links included.
        if (::stat(in.c_str(), &ist) == 0 && ist.st_dev == st.st_dev && ist.st_ino == st.st_ino) {
          throw InputError(what, 0, "is the input " + in + "; name another file");
        }
      }
    } else {
      const std::string folder = folderOf(o.path);
      struct stat fst;
      if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
        throw InputError(
            what, 0,
            "folder " + folder + " does not exist (create it first: mkdir -p " + folder + ")");
      }
      std::error_code ec;
      s.canonical = fs::weakly_canonical(fs::absolute(o.path, ec), ec).string();
    }
    for (const Seen& other : seen) {
      // An existing output and a new one never match, since one is compared by inode and the other
      // by path.
      const bool same = s.exists ? other.exists && other.dev == s.dev && other.ino == s.ino
                                 : !other.exists && other.canonical == s.canonical;
      if (same) {
        throw InputError(what, 0,
                         "is the same file as " + other.output->option + " " + other.output->path +
                             "; give each output its own file");
      }
    }
    seen.push_back(std::move(s));
  }
}

namespace {

// A stream buffer writing to a file descriptor it owns: for FIFOs, devices and standard
// output, which are written as they are, never reopened with truncation.
class FdBuf : public std::streambuf {
 public:
  // The whole array is the put area; overflow and sync empty it through write().
  explicit FdBuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FdBuf() override { close(); }

  // Safe to call again: after the first call fd_ is -1 and later calls only return the stored
  // result. Buffered bytes are flushed before closing, and a close error is recorded only if no
  // write error came first.
  bool close() {
    if (fd_ < 0) return ok_;
    flush();
    if (::close(fd_) != 0 && ok_) {
      ok_ = false;
      error_ = errno;
    }
    fd_ = -1;
    return ok_;
  }
  /// errno of the first failed write or close (0 if none).
  int error() const { return error_; }

 protected:
  // Called when the put area is full. It drains the area, then stores the pending character in the
  // freshly reset area. A write failure returns eof, which makes the ostream set badbit.
  int_type overflow(int_type c) override {
    if (!flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  // Loops over short writes and retries on EINTR; a write of zero bytes counts as EIO. After a
  // failure the unsent bytes are dropped and ok_ never goes back to true, so close() reports the
  // failure.
  bool flush() {
    for (const char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (ok_) error_ = n < 0 ? errno : EIO;
        ok_ = false;
        break;
      }
      p += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok_;
  }

  int fd_;
  bool ok_ = true;
  int error_ = 0;
  char buffer_[8192];
};

}  // namespace

namespace {

// Upper bound on the search for a free numbered partial name.
constexpr int kMaxPartialNames = 1000;

// Creates a new file for the partial output: PATH.partial, or PATH.N.partial when that name
// is taken. Nothing of an existing name is opened, followed, truncated or removed, whatever it
// is (an earlier partial file, a link to an input, a FIFO): the file is always a new one.
int createPartial(const std::string& path, std::string& partial) {
  // O_EXCL with O_NOFOLLOW makes creation fail on any existing name, link or not, instead of
  // reusing it. EEXIST moves on to the next number, EINTR retries the same one, and any other
  // error stops at once. Example: with PATH.partial and PATH.1.partial present, PATH.2.partial is
  // created.
  for (int n = 0; n < kMaxPartialNames; ++n) {
    partial = n == 0 ? path + ".partial" : path + "." + std::to_string(n) + ".partial";
    const int fd =
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EINTR) {
      --n;
      continue;
    }
    if (errno != EEXIST) {
      throw InputError(path, 0, "cannot create " + partial + ": " + std::strerror(errno));
    }
  }
  throw InputError(path, 0,
                   "cannot create a partial file: " + path + ".partial and " +
                       std::to_string(kMaxPartialNames - 1) + " numbered ones exist; remove them");
}

}  // namespace

// Standard output is duplicated, so closing this file leaves the caller's descriptor open.
// straight_ is decided from the path before anything is opened.
OutputFile::OutputFile(std::string path, int stdout_fd, const std::atomic<bool>* stop)
    : path_(std::move(path)), straight_(isStdoutPath(path_) || isStreamFile(path_)) {
  int fd = -1;
  if (isStdoutPath(path_)) {
    fd = ::fcntl(stdout_fd, F_DUPFD_CLOEXEC, 0);
  } else if (straight_) {
    // A FIFO's open waits for a reader; a signal cuts the wait when a stop was asked for.
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
      // Only EINTR repeats the open; the wait ends early only when stop is given and already set.
      if (stop && stop->load()) throw InputInterrupted(path_);
    }
  } else {
    fd = createPartial(path_, partial_);
  }
  // errno here comes from whichever open, fcntl or partial creation failed.
  if (fd < 0) throw InputError(path_, 0, std::string("cannot open: ") + std::strerror(errno));
  buf_ = std::make_unique<FdBuf>(fd);
  out_.rdbuf(buf_.get());
}

OutputFile::~OutputFile() {
  if (!done_) abandon();
}

// The ostream is flushed first so its state reflects write failures, then the descriptor is
// closed; both must succeed. error_ takes the buffer's first recorded errno.
bool OutputFile::close() {
  out_.flush();
  bool good = static_cast<bool>(out_);
  FdBuf& fd = static_cast<FdBuf&>(*buf_);
  good = fd.close() && good;
  error_ = fd.error();
  return good;
}

// done_ is set before closing, so a failed commit is not retried and the destructor does not
// abandon the file again. A straight-through file is finished once it is closed. A partial one is
// renamed over PATH, and only at this point does it replace an earlier file.
bool OutputFile::commit(std::string& error) {
  if (done_) return true;
  done_ = true;
  if (!close()) {
    error = path_ + ": write error" + (straight_ ? std::string() : " on " + partialPath()) +
            (error_ ? std::string(": ") + std::strerror(error_) : std::string());
    return false;
  }
  if (straight_) return true;
  if (std::rename(partialPath().c_str(), path_.c_str()) != 0) {
    error = path_ + ": cannot rename " + partialPath() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Only closes: the partial file, complete or not, stays on disk under its partial name.
void OutputFile::abandon() {
  if (done_) return;
  done_ = true;
  close();
}

const char* const kOdomCsvHeader =
    "vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame";

// Fields follow kOdomCsvHeader in order; the child frame is the only text field that may need
// quoting.
std::string formatOdomRow(const std::string& vehicle, const nav_msgs::msg::Odometry& odom) {
  std::string s = vehicle + "," + stampText(odom.header.stamp);
  const auto& p = odom.pose.pose.position;
  const auto& q = odom.pose.pose.orientation;
  const auto& v = odom.twist.twist.linear;
  const auto& w = odom.twist.twist.angular;
  appendFixed(s, p.x, 6);
  appendFixed(s, p.y, 6);
  appendFixed(s, p.z, 6);
  appendFixed(s, q.x, 9);
  appendFixed(s, q.y, 9);
  appendFixed(s, q.z, 9);
  appendFixed(s, q.w, 9);
  appendFixed(s, v.x, 6);
  appendFixed(s, v.y, 6);
  appendFixed(s, v.z, 6);
  appendFixed(s, w.x, 6);
  appendFixed(s, w.y, 6);
  appendFixed(s, w.z, 6);
  s += ',';
  appendCsvText(s, odom.child_frame_id);
  return s;
}

const char* const kSignalsCsvHeader = "vehicle,time,x,y,yaw,speed,steering_angle,gear";

std::string formatSignalsRow(const std::string& vehicle, const nav_msgs::msg::Odometry& odom,
                             std::optional<double> steering_angle, std::optional<int> gear) {
  std::string s = vehicle + "," + stampText(odom.header.stamp);
  const auto& p = odom.pose.pose.position;
  const auto& q = odom.pose.pose.orientation;
  // Yaw about z from the quaternion by the usual quaternion-to-Euler formula, in radians within
  // [-pi, pi].
  const double yaw = std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z));
  appendFixed(s, p.x, 6);
  appendFixed(s, p.y, 6);
  appendFixed(s, yaw, 6);
  appendFixed(s, odom.twist.twist.linear.x, 6);
  // A missing steering angle or gear leaves its column empty but keeps its comma, so every row has
  // the header's eight columns.
  if (steering_angle) {
    appendFixed(s, *steering_angle, 6);
  } else {
    s += ',';
  }
  s += ',';
  if (gear) s += std::to_string(*gear);
  return s;
}

}  // namespace io
}  // namespace dbwsim
