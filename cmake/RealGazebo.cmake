# Builds the plugin libraries against a real Gazebo 11 + ROS 2 Galactic installation as an
# ament package. compat/, the embedded host, the tests and the benchmarks are not built.
find_package(ament_cmake REQUIRED)

# ament packages keep their libraries in lib/, where package.xml's plugin_path export points
# (never a multiarch folder).
set(CMAKE_INSTALL_LIBDIR lib)
find_package(gazebo_dev REQUIRED)
find_package(gazebo_ros REQUIRED)
find_package(rclcpp REQUIRED)
find_package(can_msgs REQUIRED)
find_package(std_msgs REQUIRED)
find_package(nav_msgs REQUIRED)
find_package(geometry_msgs REQUIRED)
find_package(sensor_msgs REQUIRED)
find_package(tf2 REQUIRED)
find_package(tf2_ros REQUIRED)
find_package(tf2_msgs REQUIRED)

set(DBWSIM_ROS_DEPS gazebo_dev gazebo_ros rclcpp can_msgs std_msgs nav_msgs geometry_msgs
    sensor_msgs tf2 tf2_ros tf2_msgs)

# The library directories below hold CMakeLists files written for both builds: they create
# their targets and link `dbwsim_compat`, which here is an interface target carrying the
# real packages instead of our stand-ins.
add_library(dbwsim_compat INTERFACE)
foreach(dep ${DBWSIM_ROS_DEPS})
  if(TARGET ${dep}::${dep})
    target_link_libraries(dbwsim_compat INTERFACE ${dep}::${dep})
  endif()
endforeach()
target_include_directories(dbwsim_compat INTERFACE ${GAZEBO_INCLUDE_DIRS})
target_link_libraries(dbwsim_compat INTERFACE ${GAZEBO_LIBRARIES})
foreach(dep ${DBWSIM_ROS_DEPS})
  target_include_directories(dbwsim_compat INTERFACE ${${dep}_INCLUDE_DIRS})
  target_link_libraries(dbwsim_compat INTERFACE ${${dep}_LIBRARIES})
endforeach()

add_subdirectory(src)

install(DIRECTORY include/ DESTINATION include)
install(DIRECTORY models worlds DESTINATION share/${PROJECT_NAME} PATTERN "*.py" EXCLUDE)
ament_export_include_directories(include)
ament_export_libraries(dbwsim_core)
ament_export_dependencies(${DBWSIM_ROS_DEPS})
ament_package()
