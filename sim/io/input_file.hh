#ifndef DBWSIM_SIM_IO_INPUT_FILE_HH_
#define DBWSIM_SIM_IO_INPUT_FILE_HH_

// Reading the run's input files (candump logs, scenarios) from whatever the user names: a
// regular file, a FIFO, standard input or a device such as /dev/zero. Every read is bounded
// (line length, document size), so a hostile or endless input ends in a located one-line
// error instead of unbounded memory; and a wait for a FIFO's writer or for more data gives
// way to Ctrl-C.

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace dbwsim {
namespace io {

/// Thrown when the stop flag (Ctrl-C, SIGTERM) was set while an input was being waited for.
class InputInterrupted : public std::runtime_error {
 public:
  explicit InputInterrupted(const std::string& path)
      : std::runtime_error("interrupted while waiting for " + path) {}
};

/// At most `max` characters of `text`, followed by "..." when it was cut: for quoting a bad
/// input in a message without echoing all of it.
std::string excerpt(const std::string& text, size_t max = 40);

/// Opens `path` for reading ("-": a duplicate of standard input). Waiting for a FIFO's
/// writer is interrupted by a signal; then, with `stop` set, InputInterrupted is thrown.
/// @throws InputError when the file cannot be opened.
int openForReading(const std::string& path, const std::atomic<bool>* stop);

/// Reads a file a line at a time through a fixed buffer; a line longer than `max_line`
/// bytes is an error, found without reading the rest of it.
class LineReader {
 public:
  /// @throws InputError when the file cannot be opened, InputInterrupted as openForReading.
  LineReader(const std::string& path, size_t max_line, const std::atomic<bool>* stop = nullptr);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line without its end of line ("\n" or "\r\n"); false at the end of the file.
  /// @throws InputError for a line that is too long (quoting its start) or a read error;
  /// InputInterrupted when a signal with `stop` set cut a wait for data.
  bool next(std::string& line);
  /// 1-based number of the line returned last.
  int number() const { return number_; }

 private:
  bool fill();

  std::string path_;
  size_t max_line_;
  const std::atomic<bool>* stop_;
  int fd_ = -1;
  char buf_[65536];
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  int number_ = 0;
};

/// A stream buffer over a file that refuses more than `max_bytes` in all or a line longer
/// than `max_line`, for parsers that take a std::istream and keep what they read.
class BoundedInputBuf : public std::streambuf {
 public:
  /// @throws as LineReader's constructor.
  BoundedInputBuf(const std::string& path, size_t max_bytes, size_t max_line,
                  const std::atomic<bool>* stop = nullptr);
  ~BoundedInputBuf() override;
  BoundedInputBuf(const BoundedInputBuf&) = delete;
  BoundedInputBuf& operator=(const BoundedInputBuf&) = delete;

 protected:
  /// @throws InputError (too large, line too long, read error) or InputInterrupted, which
  /// pass through parsers that read the buffer directly.
  int_type underflow() override;

 private:
  std::string path_;
  size_t max_bytes_, max_line_;
  const std::atomic<bool>* stop_;
  int fd_ = -1;
  char buf_[65536];
  size_t total_ = 0;
  size_t column_ = 0;
  int line_ = 1;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_INPUT_FILE_HH_
