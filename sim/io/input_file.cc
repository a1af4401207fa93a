/*
 * Reads input files through raw file descriptors with fixed buffers. openForReading opens a path,
 * or duplicates standard input. LineReader splits lines out of a 64 KiB buffer that fill refills,
 * and BoundedInputBuf feeds a std::istream while it counts bytes, lines and columns. Both read
 * through readSome, which checks the stop flag before every read. So when a signal cuts a blocked
 * read short with EINTR, the result is InputInterrupted if stop is set, and another read if not.
 */
#include "input_file.hh"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "candump.hh"

namespace dbwsim {
namespace io {

namespace {

bool stopped(const std::atomic<bool>* stop) {
  return stop && stop->load();
}

// read(2) that retries when a signal cut it short, unless a stop was asked for.
ssize_t readSome(int fd, char* buf, size_t size, const std::string& path,
                 const std::atomic<bool>* stop) {
  for (;;) {
    if (stopped(stop)) throw InputInterrupted(path);
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return n;
    if (errno != EINTR) return n;
  }
}

std::string sizeText(size_t bytes) {
  // For example, 4096 gives "4 KiB", 1048576 gives "1 MiB" and 4000 gives "4000 bytes".
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string excerpt(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  return text.substr(0, max) + "...";
}

int openForReading(const std::string& path, const std::atomic<bool>* stop) {
  for (;;) {
    if (stopped(stop)) throw InputInterrupted(path);
    // Standard input is duplicated with close-on-exec, so the destructor's close leaves descriptor
    // 0 open; O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    // An open blocked on a FIFO with no writer and cut short by a signal is retried, unless the
    // stop check at the top throws first.
    if (errno == EINTR) continue;
    throw InputError(path, 0, std::string("cannot open: ") + std::strerror(errno));
  }
}

LineReader::LineReader(const std::string& path, size_t max_line, const std::atomic<bool>* stop)
    : path_(path), max_line_(max_line), stop_(stop), fd_(openForReading(path, stop)) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::fill() {
  pos_ = 0;
  end_ = 0;
  // After the end has been seen, further calls return false without reading again.
  if (eof_) return false;
  const ssize_t n = readSome(fd_, buf_, sizeof buf_, path_, stop_);
  if (n < 0) {
    // The line named is the one being read, one past the last line returned.
    throw InputError(path_, number_ + 1, std::string("read error: ") + std::strerror(errno));
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ = static_cast<size_t>(n);
  return true;
}

bool LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    // At the end of input, the call returns false if no byte of a new line was read, and otherwise
    // returns the partial last line.
    if (pos_ == end_ && !fill()) {
      if (!any) return false;
      break;  // a last line without its newline
    }
    any = true;
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : end_ - pos_;
    // The length is checked before appending, so a long line is refused as soon as it passes
    // max_line, without the rest being kept. With max 4096, a line at 4000 bytes and a 200-byte
    // chunk throws.
    if (line.size() + len > max_line_) {
      if (line.size() < 64) line.append(start, std::min<size_t>(len, 64));
      throw InputError(
          path_, number_ + 1,
          "line longer than " + sizeText(max_line_) + " (it starts \"" + excerpt(line) + "\")");
    }
    line.append(start, len);
    pos_ += len;
    if (nl) {
      // The newline is skipped. A line without one continues in the next buffer.
      ++pos_;
      break;
    }
  }
  ++number_;
  // A single trailing CR is stripped so that "\r\n" lines read the same as "\n" lines.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

BoundedInputBuf::BoundedInputBuf(const std::string& path, size_t max_bytes, size_t max_line,
                                 const std::atomic<bool>* stop)
    : path_(path),
      max_bytes_(max_bytes),
      max_line_(max_line),
      stop_(stop),
      fd_(openForReading(path, stop)) {}

BoundedInputBuf::~BoundedInputBuf() {
  if (fd_ >= 0) ::close(fd_);
}

BoundedInputBuf::int_type BoundedInputBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const ssize_t n = readSome(fd_, buf_, sizeof buf_, path_, stop_);
  if (n < 0) throw InputError(path_, line_, std::string("read error: ") + std::strerror(errno));
  if (n == 0) return traits_type::eof();
  total_ += static_cast<size_t>(n);
  // total_ includes this chunk, so the error comes as soon as the file passes max_bytes. It names
  // no line (0) because the limit is on the whole file.
  if (total_ > max_bytes_) {
    throw InputError(path_, 0, "larger than " + sizeText(max_bytes_) + "; not read any further");
  }
  // Every byte is scanned as it enters the buffer. line_ is the 1-based number of the line being
  // read and column_ counts the bytes since the last newline, so a long line is found before any
  // parser consumes it.
  for (ssize_t i = 0; i < n; ++i) {
    if (buf_[i] == '\n') {
      ++line_;
      column_ = 0;
    } else if (++column_ > max_line_) {
      throw InputError(path_, line_, "line longer than " + sizeText(max_line_));
    }
  }
  setg(buf_, buf_, buf_ + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace io
}  // namespace dbwsim
