/*
 * Builds a test plugin element by wrapping the given children in a fixed SDF model named car, with
 * one base_footprint link, then parsing it.
 */
#include "fake_model.hh"

#include <stdexcept>

namespace dbwsim_test {

sdf::ElementPtr pluginElement(const std::string& plugin_children, const std::string& name) {
  const std::string xml =
      "<sdf version='1.7'><model name='car'><link name='base_footprint'/>"
      "<plugin name='" +
      name + "' filename='libtest.so'>" + plugin_children + "</plugin></model></sdf>";
  sdf::SDFPtr doc(new sdf::SDF());
  sdf::init(doc);
  // A rejected document throws at once, so a malformed fixture fails the test here.
  if (!sdf::readString(xml, doc)) throw std::runtime_error("bad test SDF");
  return doc->Root()->GetElement("model")->GetElement("plugin");
}

}  // namespace dbwsim_test
