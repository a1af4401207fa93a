/*
 * Runs test cases as forks of a template process that already has a world loaded, and keeps a pool
 * of such templates on the runner's side. TemplatePool::templateFor spawns a template with
 * --serve-cases and hands it one end of a SOCK_SEQPACKET socket pair. serveCases reaches a single
 * thread, then reads NUL-separated requests (ticket, log path, run arguments), forks one child per
 * request, and replies S (started, pid), E (exited, wait status) or F (failed). The child parks
 * its loaded Simulation in forkedWorld, where takeForkedWorld can take it instead of loading
 * again. On the runner, start sends requests and records Tickets, poll drains replies through pump
 * and handle, and died settles the tickets of a template whose socket closed.
 */
#include "case_fork.hh"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <rclcpp/detail/bus.hpp>
#include <tuple>
#include <utility>

#include "spawn.hh"

extern char** environ;

namespace dbwsim {
namespace testing {

namespace {

// Largest request in bytes: serveCases receives into a buffer of this size, and start refuses
// anything longer, so a seqpacket record is never cut short.
constexpr size_t kMaxMessage = 1 << 20;

// The world a forked case takes over; set in the child only.
struct ForkedWorld {
  // Filled only in a forked child by runCase; takeForkedWorld moves it out.
  std::unique_ptr<host::Simulation> sim;
  std::string world;
  host::LoadOptions load;
};
ForkedWorld& forkedWorld() {
  static ForkedWorld w;
  return w;
}

// The load settings that must match for the forked world to stand in for a new load.
bool sameLoad(const host::LoadOptions& a, const host::LoadOptions& b) {
  return a.load_plugins == b.load_plugins && a.plugin_remaps == b.plugin_remaps &&
         a.physics == b.physics;
}

// /proc/self/task has one entry per thread; entries starting with '.' are skipped, and -1 means
// the directory could not be read.
int threadCount() {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// What the template printed while loading (its standard output is a file of its own).
std::string loadOutput() {
  struct stat st {};
  // Only a regular file can be read back from its start.
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  // Opening /proc/self/fd/1 anew gives a fresh offset at 0, so everything written so far is read
  // without moving stdout's own offset.
  const int fd = ::open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool sendText(int fd, const std::string& text) {
  ssize_t n;
  do {
    // On a SEQPACKET socket the text goes out as one record, so a partial count counts as failure;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size());
}

// Retries after short writes and EINTR; stops without reporting on any other error or a zero-byte
// write.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The forked case: the process `dbwsim run` with these arguments would be, on the loaded world.
[[noreturn]] void runCase(pid_t parent, int fd, std::vector<std::string> parts,
                          const std::string& preamble, std::unique_ptr<host::Simulation>& sim,
                          const std::string& world, const host::LoadOptions& load,
                          CaseMain case_main) {
  // Dies with the template (a template killed must not leave its cases running).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Checked after PR_SET_PDEATHSIG because a template that died between fork and prctl would never
  // send the signal; the child then exits as if it had been killed.
  if (::getppid() != parent) ::_exit(128 + SIGKILL);
  ::close(fd);
  // parts[1] is the log path; it becomes the case's stdout and stderr, truncated, and starts with
  // the preamble.
  const int out = ::open(parts[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Exit code 127 when the log or /dev/null cannot be opened.
  if (out < 0 || in < 0) ::_exit(127);
  writeAll(out, preamble);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::close(in);
  ::close(out);
  // Clears any inherited signal mask and restores default SIGINT and SIGTERM, as a newly started
  // process has them.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  // serveCases stopped the executor before forking, so the child restarts it in its own process.
  rclcpp::detail::Bus::instance().start_executor();
  ForkedWorld& w = forkedWorld();
  // case_main can claim the world through takeForkedWorld when it asks for the same world and
  // load.
  w.sim = std::move(sim);
  w.world = world;
  w.load = load;
  // argv: the template's own executable name, then the case's arguments.
  std::vector<std::string> args;
  // args owns the strings and argv points into them, so args must live until case_main returns.
  args.push_back(host::executableDir() + "/dbwsim");
  args.insert(args.end(), parts.begin() + 2, parts.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // std::exit rather than _exit, so static destructors and stdio flushing run as at the end of a
  // normal run.
  std::exit(case_main(static_cast<int>(args.size()), argv.data()));
}

}  // namespace

int serveCases(int fd, std::unique_ptr<host::Simulation> sim, const std::string& world,
               const host::LoadOptions& load, CaseMain case_main) {
  // Single-threaded from here on: everything the load published is delivered first.
  rclcpp::detail::Bus::instance().flush();
  // After fork the child has only the forking thread, so the fork is refused unless this leaves
  // exactly one thread.
  rclcpp::detail::Bus::instance().stop_executor();
  const int threads = threadCount();
  if (threads != 1) {
    std::fprintf(stderr, "dbwsim: cannot fork cases: %d threads are running after the load\n",
                 threads);
    return 4;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Each case's output starts as that of a process of its own, noting where it comes from.
  const std::string preamble = loadOutput() + "dbwsim: forked from a process with " + world +
                               " loaded (pid " + std::to_string(::getpid()) + ")\n";
  // Given to each child so it can tell whether this template exited before it.
  const pid_t self = ::getpid();
  std::map<pid_t, std::string> children;  // pid -> ticket
  std::vector<char> buf(kMaxMessage);
  bool open = true;
  // Keeps looping after the runner closes its end until the children are dealt with.
  while (open || !children.empty()) {
    int status = 0;
    // Reaps every finished child without blocking; E carries the raw waitpid status, and pids not
    // in the map are ignored.
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      auto it = children.find(pid);
      if (it == children.end()) continue;
      sendText(fd, "E " + it->second + " " + std::to_string(status));
      children.erase(it);
    }
    if (!open) {
      // The runner is gone: nothing is left to report to.
      for (auto& [pid, id] : children) ::kill(pid, SIGKILL);
      // Reaps each killed child so none is left a zombie when the template returns.
      for (auto& [pid, id] : children) ::waitpid(pid, &status, 0);
      children.clear();
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // Polls every 5 ms while cases run, so exits are reported promptly, and every 200 ms when
    // idle.
    const int ready = ::poll(&p, 1, children.empty() ? 200 : 5);
    if (ready <= 0) continue;  // a timeout, or a signal (Ctrl-C is the runner's to act on)
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte recv means the runner closed its end; the next pass kills the remaining cases.
    if (n <= 0) {
      open = false;
      continue;
    }
    // ID \0 LOG \0 ARG \0 ...
    std::vector<std::string> parts;
    // Splits at each NUL, and strnlen bounds the last field by the message end. Example:
    // "7\0a.log\0--foo" gives {"7", "a.log", "--foo"}, with the last field 5 bytes long.
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const char* s = buf.data() + at;
      const size_t len = ::strnlen(s, static_cast<size_t>(n) - at);
      parts.emplace_back(s, len);
      at += len + 1;
    }
    // Needs the ticket, the log path and at least one argument; the reply names the ticket if one
    // was sent, else 0.
    if (parts.size() < 3) {
      sendText(fd, "F " + (parts.empty() ? std::string("0") : parts[0]) + " malformed request");
      continue;
    }
    // Flushes stdio so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // runCase never returns, so only the parent continues past this line.
    if (pid == 0) runCase(self, fd, std::move(parts), preamble, sim, world, load, case_main);
    if (pid < 0) {
      sendText(fd, "F " + parts[0] + " fork: " + std::strerror(errno));
      continue;
    }
    // Recorded so the child's exit is reported as E with this ticket.
    children[pid] = parts[0];
    // If the runner cannot be told, it is treated as gone.
    if (!sendText(fd, "S " + parts[0] + " " + std::to_string(pid))) open = false;
  }
  ::close(fd);
  sim->keepSdfUntilExit();
  return 0;
}

// A mismatched world or load returns nullptr and leaves the world in place; a match moves it out,
// so a second call gets nullptr.
std::unique_ptr<host::Simulation> takeForkedWorld(const std::string& world,
                                                  const host::LoadOptions& load) {
  ForkedWorld& w = forkedWorld();
  if (!w.sim || w.world != world || !sameLoad(w.load, load)) return nullptr;
  return std::move(w.sim);
}

// ------------------------------------------------------------------------------------------

bool TemplatePool::Key::operator<(const Key& o) const {
  // Lexicographic order over world, physics and faults; two keys are equal when neither orders
  // before the other.
  return std::tie(world, physics, faults) < std::tie(o.world, o.physics, o.faults);
}

TemplatePool::TemplatePool(std::string dbwsim, std::string scratch, size_t max_templates)
    : dbwsim_(std::move(dbwsim)), scratch_(std::move(scratch)), max_templates_(max_templates) {}

TemplatePool::~TemplatePool() {
  // Running cases are killed first. Ending a template closes its socket, which makes its
  // serveCases kill its remaining children and return.
  for (auto& [id, t] : tickets_) {
    if (t.state == State::kRunning) ::kill(t.pid, SIGKILL);
  }
  for (auto& t : templates_) end(*t);
  for (auto& t : templates_) {
    int status = 0;
    // Waits for each template that has a pid above 0, retrying on EINTR.
    while (t->pid > 0 && ::waitpid(t->pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::unlink(t->output.c_str());
  }
}

// Calling it again only marks the template dead again.
void TemplatePool::end(Template& t) {
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  t.dead = true;
}

TemplatePool::Template* TemplatePool::templateFor(const Key& key) {
  for (auto& t : templates_) {
    // A dead template for the key yields nullptr.
    if (!(t->key < key) && !(key < t->key)) return t->dead ? nullptr : t.get();
  }
  // Room for one more: the least recently used idle one ends.
  size_t alive = 0;
  Template* idle = nullptr;
  for (auto& t : templates_) {
    if (t->dead) continue;
    ++alive;
    // Idle means no active cases; the smallest used stamp is the one started least recently.
    if (t->active == 0 && (!idle || t->used < idle->used)) idle = t.get();
  }
  if (alive >= max_templates_) {
    // At the limit with every live template busy, no template is given.
    if (!idle) return nullptr;
    end(*idle);
    // Its key is free again: a later case of it starts a new template.
    for (auto it = templates_.begin(); it != templates_.end(); ++it) {
      if (it->get() == idle) {
        int status = 0;
        ::waitpid(idle->pid, &status, 0);  // it exits on the closed socket, at once
        ::unlink(idle->output.c_str());
        templates_.erase(it);
        break;
      }
    }
  }
  auto t = std::make_unique<Template>();
  t->key = key;
  // Stays dead if the socket or the spawn fails, so the entry is kept but never used.
  t->dead = true;  // until it has started
  // clock_ also stamps use, and each tick makes a distinct output file name.
  t->output = scratch_ + "/template-" + std::to_string(++clock_) + ".out";
  int sv[2];
  // SEQPACKET keeps message boundaries, so each request and each reply is one recv.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    templates_.push_back(std::move(t));
    return nullptr;
  }
  std::vector<std::string> args = {dbwsim_,     "run",       key.world,       "--no-progress",
                                   "--physics", key.physics, "--serve-cases", "3"};
  if (key.faults) args.push_back("--serve-faults");
  SpawnOptions options;
  options.log = t->output;
  options.pass_fd = sv[1];
  std::string error;
  const pid_t pid = spawnProcess(args, options, error);
  ::close(sv[1]);
  if (pid < 0) {
    ::close(sv[0]);
    templates_.push_back(std::move(t));
    return nullptr;
  }
  t->pid = pid;
  t->fd = sv[0];
  t->dead = false;
  templates_.push_back(std::move(t));
  return templates_.back().get();
}

long TemplatePool::start(const Key& key, const std::vector<std::string>& run_args,
                         const std::string& log) {
  Template* t = templateFor(key);
  if (!t) return 0;
  // The id is used up even when the send below fails.
  const long id = next_ticket_++;
  // Layout: id, log path, then each run argument, separated by NUL with no trailing NUL. Example:
  // id 5, log "a.log", args {"run","w"} give "5\0a.log\0run\0w".
  std::string message = std::to_string(id);
  message.push_back('\0');
  message += log;
  for (const std::string& a : run_args) {
    message.push_back('\0');
    message += a;
  }
  // An oversized request is refused without blaming the template; a failed send means the template
  // is gone, so its tickets are settled.
  if (message.size() > kMaxMessage || !sendText(t->fd, message)) {
    if (message.size() <= kMaxMessage) died(*t);
    return 0;
  }
  // The stamp that templateFor uses for least-recently-used eviction.
  t->used = ++clock_;
  ++t->active;
  Ticket ticket;
  ticket.from = t;
  tickets_[id] = ticket;
  return id;
}

void TemplatePool::pump() {
  char buf[256];
  for (auto& t : templates_) {
    while (!t->dead) {
      // Non-blocking, so pump only drains replies that have already arrived.
      const ssize_t n = ::recv(t->fd, buf, sizeof buf - 1, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Zero bytes or any other error: the template's socket is closed.
      if (n <= 0) {
        died(*t);
        break;
      }
      handle(*t, std::string(buf, static_cast<size_t>(n)));
    }
  }
}

void TemplatePool::handle(Template& t, const std::string& message) {
  char kind = 0;
  long id = 0;
  long long value = 0;
  // A reply is "K id value"; it is ignored if fewer than two fields parse. Example: "E 5 9" marks
  // ticket 5 ended with wait status 9.
  if (std::sscanf(message.c_str(), "%c %ld %lld", &kind, &id, &value) < 2) return;
  auto it = tickets_.find(id);
  if (it == tickets_.end()) return;
  Ticket& ticket = it->second;
  switch (kind) {
    case 'S':
      ticket.state = State::kRunning;
      ticket.pid = static_cast<pid_t>(value);
      // A kill requested before the pid was known is carried out now.
      if (ticket.killed) ::kill(ticket.pid, SIGKILL);
      break;
    case 'E':
      ticket.state = State::kEnded;
      ticket.status = static_cast<int>(value);
      --t.active;
      // Nobody waits on a killed ticket, so it is dropped once its end is known.
      if (ticket.killed) tickets_.erase(it);
      break;
    case 'F':
      ticket.state = State::kLost;
      --t.active;
      if (ticket.killed) tickets_.erase(it);
      break;
    default:
      break;
  }
}

void TemplatePool::died(Template& t) {
  end(t);
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    Ticket& ticket = it->second;
    // Only unfinished tickets of this template are changed.
    if (ticket.from != &t || ticket.state == State::kEnded || ticket.state == State::kLost) {
      ++it;
      continue;
    }
    if (ticket.killed) {
      it = tickets_.erase(it);
      continue;
    }
    // A case that never started is lost; a running one is killed here, since its template can no
    // longer reap and report it.
    if (ticket.state == State::kWaiting) {
      ticket.state = State::kLost;
    } else {
      // Its cases die with it.
      ::kill(ticket.pid, SIGKILL);
      ticket.state = State::kEnded;
      ticket.status = SIGKILL;  // as waitpid reports a process killed by SIGKILL
    }
    ++it;
  }
  t.active = 0;
}

TemplatePool::State TemplatePool::poll(long ticket) {
  pump();
  auto it = tickets_.find(ticket);
  // An unknown or dropped ticket reads as kLost.
  return it == tickets_.end() ? State::kLost : it->second.state;
}

pid_t TemplatePool::pid(long ticket) const {
  auto it = tickets_.find(ticket);
  return it == tickets_.end() ? -1 : it->second.pid;
}

int TemplatePool::status(long ticket) const {
  auto it = tickets_.find(ticket);
  return it == tickets_.end() ? 0 : it->second.status;
}

void TemplatePool::kill(long ticket) {
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return;
  Ticket& t = it->second;
  // A finished ticket is dropped at once; an unfinished one stays until handle or died settles it.
  if (t.state == State::kEnded || t.state == State::kLost) {
    tickets_.erase(it);
    return;
  }
  if (t.state == State::kRunning) ::kill(t.pid, SIGKILL);
  t.killed = true;  // reaped by its template, reported, then dropped
}

void TemplatePool::release(long ticket) {
  // Drops the record without signalling the case; handle ignores any later reply for this ticket.
  tickets_.erase(ticket);
}

}  // namespace testing
}  // namespace dbwsim
