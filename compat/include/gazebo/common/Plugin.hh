#ifndef GAZEBO_COMMON_PLUGIN_HH_
#define GAZEBO_COMMON_PLUGIN_HH_

#include <sdf/sdf.hh>
#include <string>

#include "gazebo/physics/PhysicsTypes.hh"

namespace gazebo {

enum PluginType {
  WORLD_PLUGIN,
  MODEL_PLUGIN,
  SENSOR_PLUGIN,
  SYSTEM_PLUGIN,
  VISUAL_PLUGIN,
  GUI_PLUGIN
};

/// Common part of every plugin: its type and the file it was loaded from.
template <class T>
class PluginT {
 public:
  virtual ~PluginT() = default;
  PluginType GetType() const { return type; }
  std::string GetFilename() const { return filename; }
  std::string GetHandle() const { return handle; }

 protected:
  std::string filename;
  std::string handle;
  PluginType type = SYSTEM_PLUGIN;
};

/// A plugin attached to one model.
class ModelPlugin : public PluginT<ModelPlugin> {
 public:
  ModelPlugin() { this->type = MODEL_PLUGIN; }
  virtual ~ModelPlugin() {}
  virtual void Load(physics::ModelPtr model, sdf::ElementPtr sdf) = 0;
  virtual void Init() {}
  virtual void Reset() {}
};

}  // namespace gazebo

#define GZ_PLUGIN_VISIBLE __attribute__((visibility("default")))

/// Exports the factory the simulator looks up in a model plugin library.
#define GZ_REGISTER_MODEL_PLUGIN(classname)                           \
  extern "C" GZ_PLUGIN_VISIBLE gazebo::ModelPlugin* RegisterPlugin(); \
  gazebo::ModelPlugin* RegisterPlugin() {                             \
    return new classname();                                           \
  }

#endif  // GAZEBO_COMMON_PLUGIN_HH_
