#include "host/simulation.hh"

#include "files.hh"
#include "host/xml_shape.hh"
#include "names.hh"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dbwsim_compat/host.hh>
#include <filesystem>
#include <fstream>
#include <gazebo/common/Events.hh>
#include <sdf/Collision.hh>
#include <sdf/Console.hh>
#include <sdf/Joint.hh>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <sdf/ParserConfig.hh>
#include <sdf/Physics.hh>
#include <sdf/World.hh>
#include <sstream>
#include <thread>

namespace dbwsim {
namespace host {

namespace fs = std::filesystem;

namespace {

const char* const kRequiredJoints[] = {"steer_fl_joint", "steer_fr_joint", "wheel_rl_joint",
                                       "wheel_rr_joint", "wheel_fl_joint", "wheel_fr_joint"};
const char* const kFootprintLink = "base_footprint";

// The first line of an exception's text, for a one-line report (rclcpp's name errors go on
// to repeat the name with a caret under the fault).
std::string firstLine(const char* what) {
  std::string line(what);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == ':' || line.back() == ' ')) line.pop_back();
  return line;
}

std::vector<std::string> splitPath(const char* value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::stringstream in(value);
  std::string item;
  while (std::getline(in, item, ':'))
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string location(const std::optional<std::string>& file, const std::optional<int>& line) {
  std::string out = file ? *file : std::string();
  if (line) out += (out.empty() ? "line " : ":") + std::to_string(*line);
  return out;
}

// SDFormat reports an XML syntax error without its line; find the line with another parser,
// once the file's shape is known to be safe for it.
std::string xmlSyntaxErrorOf(const std::string& path) {
  const std::string shape = checkXmlFile(path);
  if (!shape.empty()) return shape;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return host::xmlSyntaxError(text.str(), path);
}

// Physical values ODE would abort on, or compute nonsense from: refused with the element.
constexpr double kMaxGravity = 1000.0;  // m/s², about 100 g
constexpr double kMaxCoordinate = 1e6;  // m from the origin (or from the model)

// Where a child element was written: its file and line, else its parent's. A value given in
// the world's <include> has no line of its own; the world file is named then.
std::string childLocation(const sdf::ElementPtr& parent, const char* child,
                          const std::string& world_path) {
  if (parent && parent->HasElement(child)) {
    const sdf::ElementPtr e = parent->GetElement(child);
    if (e->LineNumber()) return elementLocation(e);
  }
  if (parent && parent->LineNumber() && parent->FilePath() == world_path) {
    return elementLocation(parent);
  }
  return world_path;
}

void checkPose(const ignition::math::Pose3d& pose, const sdf::ElementPtr& element,
               const std::string& what, const std::string& world_path) {
  const auto& p = pose.Pos();
  const auto& q = pose.Rot();
  bool ok =
      std::isfinite(q.W()) && std::isfinite(q.X()) && std::isfinite(q.Y()) && std::isfinite(q.Z());
  for (const double v : {p.X(), p.Y(), p.Z()}) ok = ok && std::fabs(v) <= kMaxCoordinate;
  if (ok) return;
  const std::string where = childLocation(element, "pose", world_path);
  throw HostError(where + ": pose of " + what +
                  " must be finite, with each coordinate within 1e6 m");
}

// The vehicle plugins store "start_gear" as an 8-bit gear code without checking it, and
// report it in a 3-bit field: anything but a gear code would run as a gear that is not the
// one written (-1 as 7). Refused here, before the plugin sees it.
void checkStartGear(const std::vector<sdf::ElementPtr>& plugins, const std::string& world_path) {
  for (const sdf::ElementPtr& plugin : plugins) {
    if (!plugin->HasElement("start_gear")) continue;
    const sdf::ElementPtr e = plugin->GetElement("start_gear");
    std::string text = e->GetValue() ? e->GetValue()->GetAsString() : std::string();
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last + 1 - first);
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') continue;
    std::string where = elementLocation(e);
    if (!e->LineNumber()) where = childLocation(plugin, "start_gear", world_path);
    throw HostError(where +
                    ": start_gear must be a gear code 0 to 5 (0 none, 1 PARK, 2 REVERSE, "
                    "3 NEUTRAL, 4 DRIVE, 5 LOW), got \"" +
                    (text.size() > 20 ? text.substr(0, 20) + "..." : text) + "\"");
  }
}

void checkWorldValues(const sdf::World& world, const std::string& world_path) {
  const ignition::math::Vector3d g = world.Gravity();
  if (!(std::fabs(g.X()) <= kMaxGravity && std::fabs(g.Y()) <= kMaxGravity &&
        std::fabs(g.Z()) <= kMaxGravity)) {
    const std::string where = childLocation(world.Element(), "gravity", world_path);
    throw HostError(where + ": gravity must be finite, each component within 1000 m/s^2");
  }
}

void checkModelValues(const sdf::Model& model, const ignition::math::Pose3d& pose,
                      const std::string& world_path) {
  checkPose(pose, model.Element(), "model '" + model.Name() + "'", world_path);
  for (uint64_t i = 0; i < model.LinkCount(); ++i) {
    const sdf::Link* link = model.LinkByIndex(i);
    checkPose(link->RawPose(), link->Element(), "link '" + link->Name() + "'", world_path);
    for (uint64_t c = 0; c < link->CollisionCount(); ++c) {
      const sdf::Collision* collision = link->CollisionByIndex(c);
      checkPose(collision->RawPose(), collision->Element(),
                "collision '" + collision->Name() + "' of link '" + link->Name() + "'", world_path);
    }
  }
  for (uint64_t i = 0; i < model.JointCount(); ++i) {
    const sdf::Joint* joint = model.JointByIndex(i);
    checkPose(joint->RawPose(), joint->Element(), "joint '" + joint->Name() + "'", world_path);
  }
}

bool worldLineHas(const std::string& path, int line, const std::string& text) {
  std::ifstream in(path);
  std::string content;
  for (int i = 0; i < line && std::getline(in, content); ++i) {
  }
  return in && content.find(text) != std::string::npos;
}

/// Silences stderr for its lifetime: when a file is not valid SDF, SDFormat tries it as URDF,
/// and the URDF parser prints its own complaints there; ours name the file and line once.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// Where a plugin element was written. One given in the world's <include> carries the line in
// the world file but the included model's file name: name the world when that line holds
// this plugin.
std::string pluginLocation(const sdf::ElementPtr& element, const std::string& world_path) {
  const std::string filename =
      element->HasAttribute("filename") ? element->GetAttribute("filename")->GetAsString() : "";
  if (element->LineNumber() && element->FilePath() != world_path &&
      worldLineHas(world_path, *element->LineNumber(), "\"" + filename + "\"")) {
    return world_path + ":" + std::to_string(*element->LineNumber());
  }
  return elementLocation(element);
}

// Appends <remapping>from:=to</remapping> rules to a plugin's <ros> element (made when it has
// none), as a world file would give them.
void addRemaps(const sdf::ElementPtr& plugin,
               const std::vector<std::pair<std::string, std::string>>& remaps) {
  sdf::ElementPtr ros = plugin->FindElement("ros");
  if (!ros) {
    ros = std::make_shared<sdf::Element>();
    ros->SetName("ros");
    ros->SetParent(plugin);
    plugin->InsertElement(ros);
  }
  for (const auto& r : remaps) {
    auto rule = std::make_shared<sdf::Element>();
    rule->SetName("remapping");
    rule->AddValue("string", "", true);
    rule->GetValue()->SetFromString(r.first + ":=" + r.second);
    rule->SetParent(ros);
    ros->InsertElement(rule);
  }
}

// The world file must be a readable regular file, and not too deep or too large for the
// parsers, which recurse per nesting level.
void checkWorldFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw HostError(path + ": cannot open world: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw HostError(path + ": cannot open world: not a regular file");
  if (::access(path.c_str(), R_OK) != 0)
    throw HostError(path + ": cannot open world: " + std::strerror(errno));
  if (const std::string shape = checkXmlFile(path); !shape.empty()) throw HostError(shape);
}

// SDFormat's settings for a world: model:// URIs found in the model folders, and a misspelled
// element an error (it would otherwise be dropped with a warning and its default used).
// Plugin elements keep whatever children they have.
sdf::ParserConfig parserConfig(const std::vector<std::string>& model_dirs) {
  sdf::ParserConfig config;
  config.SetUnrecognizedElementsPolicy(sdf::EnforcementPolicy::ERR);
  for (const auto& dir : model_dirs) config.AddURIPath("model://", dir);
  config.SetFindCallback([model_dirs](const std::string& uri) -> std::string {
    const std::string prefix = "model://";
    if (uri.compare(0, prefix.size(), prefix) != 0) return std::string();
    for (const auto& dir : model_dirs) {
      const fs::path p = fs::path(dir) / uri.substr(prefix.size());
      std::error_code ec;
      if (fs::is_directory(p, ec)) return p.string();
    }
    return std::string();
  });
  return config;
}

// Throws SDFormat's first error as a HostError with its file and line (an XML syntax error's
// line found by another parser).
[[noreturn]] void throwSdfError(const sdf::Error& e, const std::string& path) {
  if (!e.LineNumber()) {
    const std::string syntax = xmlSyntaxErrorOf(e.FilePath() ? *e.FilePath() : path);
    if (!syntax.empty()) throw HostError(syntax);
  }
  std::string where = location(e.FilePath(), e.LineNumber());
  if (where.empty()) where = path;
  std::string msg = e.Message();
  // An unknown element is an error here: SDFormat's note that it would copy it is not.
  const size_t copying = msg.find(" Copying[");
  if (copying != std::string::npos) msg.erase(copying);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  throw HostError(where + ": " + msg);
}

// The SDF tree of a world file. SDFormat prints its own diagnostics too; ours name the file
// and line once.
std::unique_ptr<sdf::Root> parseWorld(const std::string& path, const sdf::ParserConfig& config) {
  sdf::Console::Instance()->SetQuiet(true);
  auto root = std::make_unique<sdf::Root>();
  sdf::Errors errors;
  {
    QuietStderr quiet;
    errors = root->Load(path, config);
  }
  if (!errors.empty()) throwSdfError(errors.front(), path);
  return root;
}

// Solver settings of a world: its gravity and, when it has physics, its step.
PhysicsParams physicsParams(const sdf::World& world) {
  PhysicsParams params;
  params.gravity = world.Gravity();
  if (const sdf::Physics* physics = world.PhysicsDefault()) {
    const double step = physics->MaxStepSize();
    if (!(step > 0.0) || step > 1.0) {
      throw HostError(elementLocation(physics->Element()) + ": max_step_size " +
                      std::to_string(step) + " is not a usable step");
    }
    params.step = step;
  }
  return params;
}

// The plugin elements of a model, in order.
std::vector<sdf::ElementPtr> pluginElements(const sdf::Model& model) {
  std::vector<sdf::ElementPtr> plugins;
  if (sdf::ElementPtr me = model.Element()) {
    for (auto p = me->FindElement("plugin"); p; p = p->GetNextElement("plugin"))
      plugins.push_back(p);
  }
  return plugins;
}

// The footprint link of a model that carries a vehicle plugin, after checking that the model
// has every joint and link the vehicle plugins drive.
boost::shared_ptr<HostLink> vehicleFootprint(const sdf::Model& model,
                                             const gazebo::physics::ModelPtr& built,
                                             const std::string& world_path) {
  std::string missing;
  for (const char* joint : kRequiredJoints) {
    if (!built->GetJoint(joint)) missing += std::string(missing.empty() ? "" : ", ") + joint;
  }
  auto footprint = boost::dynamic_pointer_cast<HostLink>(built->GetLink(kFootprintLink));
  if (!footprint) missing += std::string(missing.empty() ? "" : ", ") + "link " + kFootprintLink;
  if (!missing.empty()) {
    const std::string where = elementLocation(model.Element());
    throw HostError((where.empty() ? world_path : where) + ": model '" + model.Name() +
                    "' carries a vehicle plugin but lacks " + missing);
  }
  return footprint;
}

// A vehicle as its model and first plugin describe it: names, ROS namespace and CAN channel.
Vehicle vehicleOf(const sdf::Model& model, const gazebo::physics::ModelPtr& built,
                  const boost::shared_ptr<HostLink>& footprint, const sdf::ElementPtr& plugin) {
  Vehicle v;
  v.name = model.Name();
  v.model = built;
  v.footprint = footprint;
  v.last_pos = footprint->WorldPose().Pos();
  sdf::ElementPtr ros = plugin->FindElement("ros");
  sdf::ElementPtr ns = ros ? ros->FindElement("namespace") : nullptr;
  const std::string bare = io::bareNamespace(ns ? ns->Get<std::string>() : std::string());
  v.ns = "/" + bare;
  v.channel = io::channelForNamespace(bare);
  if (plugin->HasAttribute("filename"))
    v.plugin_filename = plugin->GetAttribute("filename")->GetAsString();
  return v;
}

gazebo::common::Time timeFromNs(int64_t ns) {
  return gazebo::common::Time(static_cast<int32_t>(ns / 1000000000LL),
                              static_cast<int32_t>(ns % 1000000000LL));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Paths

std::string executableDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return fs::path(buf).parent_path().string();
}

SearchPaths SearchPaths::fromEnvironment() {
  SearchPaths p;
  // The build tree uses lib/ and share/; an install may use the platform's library dir.
  const fs::path prefix = fs::path(executableDir()).parent_path();
  p.plugin_dirs.push_back((prefix / "lib").string());
  if (std::string(DBWSIM_INSTALL_LIBDIR) != "lib")
    p.plugin_dirs.push_back((prefix / DBWSIM_INSTALL_LIBDIR).string());
  for (const auto& d : splitPath(std::getenv("GAZEBO_PLUGIN_PATH"))) p.plugin_dirs.push_back(d);
  const fs::path data = prefix / DBWSIM_INSTALL_DATADIR / "dbwsim";
  p.model_dirs.push_back((data / "models").string());
  if (std::string(DBWSIM_INSTALL_DATADIR) != "share")
    p.model_dirs.push_back((prefix / "share" / "dbwsim" / "models").string());
  for (const auto& d : splitPath(std::getenv("GAZEBO_MODEL_PATH"))) p.model_dirs.push_back(d);
  p.world_dirs.push_back((data / "worlds").string());
  if (std::string(DBWSIM_INSTALL_DATADIR) != "share")
    p.world_dirs.push_back((prefix / "share" / "dbwsim" / "worlds").string());
  return p;
}

std::string resolveWorldPath(const std::string& arg, const SearchPaths& paths) {
  // A regular file of that name first, then a bundled world, so that a folder named like a
  // bundled world does not hide it; anything else that exists is refused when loaded.
  std::error_code ec;
  if (fs::is_regular_file(arg, ec)) return fs::absolute(arg, ec).lexically_normal().string();
  if (arg.find('/') == std::string::npos) {
    for (const auto& dir : paths.world_dirs) {
      for (const std::string& name : {arg, arg + ".world"}) {
        const fs::path p = fs::path(dir) / name;
        if (fs::is_regular_file(p, ec)) return fs::absolute(p, ec).lexically_normal().string();
      }
    }
  }
  if (fs::exists(arg, ec)) return fs::absolute(arg, ec).lexically_normal().string();
  return std::string();
}

// ---------------------------------------------------------------------------------------
// Loading

std::unique_ptr<Simulation> Simulation::load(const std::string& world_arg, const SearchPaths& paths,
                                             const LoadOptions& options) {
  std::unique_ptr<Simulation> sim(new Simulation());
  // SDFormat can mistake a relative name for one of its own description files.
  const std::string path = fs::absolute(world_arg).lexically_normal().string();
  sim->world_path_ = path;
  checkWorldFile(path);
  sim->root_ = parseWorld(path, parserConfig(paths.model_dirs));
  if (sim->root_->WorldCount() == 0) throw HostError(path + ": no <world> in this file");
  const sdf::World* world = sim->root_->WorldByIndex(0);
  sim->world_name_ = world->Name();
  checkWorldValues(*world, path);
  sim->createPhysics(physicsParams(*world), options.physics);

  // As Gazebo does: every model is built and checked before any plugin loads, so that a bad
  // model is reported alone.
  std::vector<std::vector<sdf::ElementPtr>> vehicle_plugins;
  for (uint64_t i = 0; i < world->ModelCount(); ++i) {
    const sdf::Model* model = world->ModelByIndex(i);
    const gazebo::physics::ModelPtr built = sim->addModel(*model);
    std::vector<sdf::ElementPtr> plugins = pluginElements(*model);
    if (plugins.empty()) continue;
    sim->addVehicle(*model, built, plugins);
    vehicle_plugins.push_back(std::move(plugins));
  }
  if (sim->fast_) sim->finishFastLoading();
  if (options.load_plugins) {
    for (size_t i = 0; i < sim->vehicles_.size(); ++i)
      sim->loadPlugins(sim->vehicles_[i], vehicle_plugins[i], paths, options);
  }
  for (const auto& v : sim->vehicles_)
    if (!v.plugins.empty()) sim->fire_events_ = true;
  sim->wall_start_ = std::chrono::steady_clock::now();
  return sim;
}

void Simulation::createPhysics(const PhysicsParams& params, PhysicsBackend backend) {
  step_ns_ = std::llround(params.step * 1e9);
  step_size_ = params.step;
  if (backend == PhysicsBackend::kFast) {
    fast_ = std::make_unique<FastWorld>(params);
  } else {
    physics_ = std::make_unique<PhysicsWorld>(params);
  }
}

gazebo::physics::ModelPtr Simulation::addModel(const sdf::Model& model) {
  ignition::math::Pose3d pose;
  const sdf::Errors pose_errors = model.SemanticPose().Resolve(pose, "world");
  if (!pose_errors.empty()) pose = model.RawPose();
  checkModelValues(model, pose, world_path_);
  try {
    if (fast_) return fast_->addModel(model, pose);
    return physics_->addModel(model, pose);
  } catch (const std::exception& e) {
    throw HostError(std::string(e.what()));
  }
}

void Simulation::addVehicle(const sdf::Model& model, const gazebo::physics::ModelPtr& built,
                            const std::vector<sdf::ElementPtr>& plugins) {
  const boost::shared_ptr<HostLink> footprint = vehicleFootprint(model, built, world_path_);
  checkStartGear(plugins, world_path_);
  Vehicle v = vehicleOf(model, built, footprint, plugins.front());
  for (const auto& other : vehicles_) {
    if (other.ns == v.ns) {
      const std::string plugin_where = pluginLocation(plugins.front(), world_path_);
      throw HostError((plugin_where.empty() ? world_path_ : plugin_where) + ": model '" + v.name +
                      "' uses the ROS namespace " + v.ns + " of model '" + other.name +
                      "'; give each vehicle its own <ros><namespace>");
    }
  }
  vehicles_.push_back(std::move(v));
}

void Simulation::finishFastLoading() {
  if (!fast_->hasGround() && !fast_->models().empty())
    throw HostError(world_path_ + ": the fast physics needs a ground plane in the world");
  fast_->finishLoading();
  for (auto& v : vehicles_) v.last_pos = v.footprint->WorldPose().Pos();
}

void Simulation::loadPlugins(Vehicle& vehicle, const std::vector<sdf::ElementPtr>& elements,
                             const SearchPaths& paths, const LoadOptions& options) {
  for (const sdf::ElementPtr& element : elements) {
    LoadedPlugin lp;
    lp.name = element->HasAttribute("name") ? element->GetAttribute("name")->GetAsString() : "";
    lp.filename =
        element->HasAttribute("filename") ? element->GetAttribute("filename")->GetAsString() : "";
    const std::string where = pluginLocation(element, world_path_);
    auto fail = [&](const std::string& problem) {
      std::string msg = (where.empty() ? world_path_ : where) + ": plugin '" + lp.name + "' (" +
                        lp.filename + ") of model '" + vehicle.name + "': " + problem;
      std::fprintf(stderr, "dbwsim: %s; running without it\n", msg.c_str());
      vehicle.plugin_errors.push_back(msg);
    };
    if (lp.filename.empty()) {
      fail("no filename");
      continue;
    }

    // Like Gazebo: the plugin path first, then the bare name (so LD_LIBRARY_PATH works).
    void* handle = nullptr;
    std::string first_error;
    if (lp.filename.find('/') == std::string::npos) {
      for (const auto& dir : paths.plugin_dirs) {
        const std::string candidate = (fs::path(dir) / lp.filename).string();
        if (!io::isRegularFile(candidate)) continue;
        handle = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_GLOBAL);
        if (handle) {
          lp.path = candidate;
          break;
        }
        if (first_error.empty()) first_error = ::dlerror();
      }
    }
    if (!handle) {
      handle = ::dlopen(lp.filename.c_str(), RTLD_LAZY | RTLD_GLOBAL);
      if (handle) {
        lp.path = lp.filename;
      } else {
        const char* err = ::dlerror();
        fail("cannot load library: " +
             (first_error.empty() ? std::string(err ? err : "unknown error") : first_error));
        continue;
      }
    }
    // The library stays loaded for the life of the process, as in Gazebo.
    using Factory = gazebo::ModelPlugin* (*)();
    auto factory = reinterpret_cast<Factory>(::dlsym(handle, "RegisterPlugin"));
    if (!factory) {
      fail("library " + lp.path + " has no RegisterPlugin");
      continue;
    }
    gazebo::ModelPlugin* raw = nullptr;
    try {
      raw = factory();
    } catch (const std::exception& e) {
      fail(std::string("RegisterPlugin threw: ") + e.what());
      continue;
    }
    if (!raw) {
      fail("RegisterPlugin returned no plugin");
      continue;
    }
    lp.plugin.reset(raw);
    if (lp.plugin->GetType() != gazebo::MODEL_PLUGIN) {
      fail("not a model plugin");
      continue;
    }
    if (!options.plugin_remaps.empty()) addRemaps(element, options.plugin_remaps);
    // A vehicle plugin that starts connects to the world-update event; one that refuses to
    // start (a bad parameter) logs why and returns without connecting.
    const unsigned connected = gazebo::event::Events::worldUpdateBegin.ConnectionCount();
    try {
      lp.plugin->Load(vehicle.model, element);
    } catch (const std::exception& e) {
      fail(std::string("Load failed: ") + firstLine(e.what()));
      continue;
    } catch (...) {
      fail("Load failed");
      continue;
    }
    try {
      lp.plugin->Init();
    } catch (const std::exception& e) {
      fail(std::string("Init failed: ") + e.what());
      continue;
    } catch (...) {
      fail("Init failed");
      continue;
    }
    if (gazebo::event::Events::worldUpdateBegin.ConnectionCount() == connected) {
      fail("it did not start (its own message above says why)");
      continue;
    }
    vehicle.plugins.push_back(std::move(lp));
  }
}

Simulation::~Simulation() {
  // Plugins first: they unsubscribe and disconnect while the models still exist.
  dbwsim_compat::flushExecutor();
  for (auto& v : vehicles_) v.plugins.clear();
  host_nodes_.clear();
  vehicles_.clear();
  physics_.reset();
  fast_.reset();
}

void Simulation::keepSdfUntilExit() {
  // Still reachable when the process ends, so leak checkers count it as in use.
  static auto* kept = new std::vector<std::unique_ptr<sdf::Root>>();
  kept->push_back(std::move(root_));
}

std::vector<std::string> Simulation::pluginErrors() const {
  std::vector<std::string> out;
  for (const auto& v : vehicles_)
    out.insert(out.end(), v.plugin_errors.begin(), v.plugin_errors.end());
  return out;
}

rclcpp::Node::SharedPtr Simulation::hostNode(const Vehicle& vehicle) {
  for (const auto& n : host_nodes_)
    if (n.first == vehicle.ns) return n.second;
  auto node = std::make_shared<rclcpp::Node>("dbwsim_host", vehicle.ns);
  host_nodes_.emplace_back(vehicle.ns, node);
  return node;
}

// ---------------------------------------------------------------------------------------
// Running

gazebo::common::Time Simulation::simTime() const {
  return timeFromNs(static_cast<int64_t>(steps_) * step_ns_);
}

void Simulation::step() {
  // As in Gazebo, the clock moves first: the world-update event of a step carries the time
  // the step will reach, so the first event after start sees one step size, not zero.
  ++steps_;
  // What the plugins publish during the step wakes the executor once, when it ends.
  const dbwsim_compat::HeldWakeups held;
  if (fire_events_) {
    gazebo::common::UpdateInfo info;
    info.worldName = world_name_;
    info.simTime = simTime();
    const auto wall = std::chrono::steady_clock::now() - wall_start_;
    info.realTime = timeFromNs(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    dbwsim_compat::fireWorldUpdate(info);
  } else {
    dbwsim_compat::setSimTime(simTime());
  }
  if (fast_) {
    fast_->step();
  } else {
    physics_->step();
  }
  for (auto& v : vehicles_) {
    const ignition::math::Vector3d p = v.footprint->WorldPose().Pos();
    const double dx = p.X() - v.last_pos.X(), dy = p.Y() - v.last_pos.Y();
    v.distance += std::sqrt(dx * dx + dy * dy);
    v.last_pos = p;
    const double speed2 = v.footprint->WorldLinearVel().SquaredLength();
    if (speed2 > v.top_speed * v.top_speed) v.top_speed = std::sqrt(speed2);
  }
}

RunResult Simulation::run(const RunOptions& options, RunHooks& hooks) {
  RunResult result;
  const uint64_t target_steps = options.until_stopped ? UINT64_MAX
                                : options.duration > 0.0
                                    ? static_cast<uint64_t>(std::llround(
                                          options.duration * 1e9 / static_cast<double>(step_ns_)))
                                    : 0;
  const uint64_t first_step = steps_;
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  while (steps_ - first_step < target_steps) {
    if (options.stop && options.stop->load(std::memory_order_relaxed)) {
      result.interrupted = !options.until_stopped;
      break;
    }
    if (!hooks.before_step.empty()) {
      const gazebo::common::Time t = simTime();
      bool published = false;
      for (auto& hook : hooks.before_step) published = hook(t) || published;
      if (published) dbwsim_compat::flushExecutor();
    }
    step();
    const uint64_t done = steps_ - first_step;
    if (options.realtime) {
      const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(done) * step_ns_);
      if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
    }
    if (options.progress && (done & 63) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_progress >= std::chrono::milliseconds(100)) {
        last_progress = now;
        const double wall = std::chrono::duration<double>(now - start).count();
        const double sim = static_cast<double>(done) * static_cast<double>(step_ns_) * 1e-9;
        options.progress(sim, wall > 0 ? sim / wall : 0.0);
      }
    }
  }
  result.steps = steps_ - first_step;
  result.sim_time = static_cast<double>(result.steps) * static_cast<double>(step_ns_) * 1e-9;
  result.wall_time =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dbwsim_compat::flushExecutor();
  return result;
}

}  // namespace host
}  // namespace dbwsim
