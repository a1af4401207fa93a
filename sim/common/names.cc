/*
 * Derives a vehicle's CAN channel and absolute topic names from its ROS namespace, all through the
 * slash trimming of bareNamespace.
 */
#include "names.hh"

namespace dbwsim {
namespace io {

std::string bareNamespace(const std::string& ns) {
  size_t start = 0;
  while (start < ns.size() && ns[start] == '/') ++start;
  std::string c = ns.substr(start);
  while (!c.empty() && c.back() == '/') c.pop_back();
  return c;
}

std::string channelForNamespace(const std::string& ns) {
  const std::string c = bareNamespace(ns);
  return c.empty() ? "can0" : c;
}

std::string topicInNamespace(const std::string& ns, const std::string& relative) {
  const std::string c = bareNamespace(ns);
  // For "/mkz/" and "can_bus_dbw/can_tx" this gives "/mkz/can_bus_dbw/can_tx"; the root namespace
  // gives "/can_bus_dbw/can_tx".
  return c.empty() ? "/" + relative : "/" + c + "/" + relative;
}

}  // namespace io
}  // namespace dbwsim
