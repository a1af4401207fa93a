# Installs the build into a scratch prefix and resolves package.xml's gazebo_ros exports the way
# gazebo_ros's launch file does (${prefix} is the package's share folder), then checks that
# the plugin path holds the vehicle plugins and the model path holds the models that
# `model://NAME` in the bundled worlds refers to.
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DPREFIX=... -P check_package_exports.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed")
endif()

file(READ ${SOURCE_DIR}/package.xml manifest)
if(NOT manifest MATCHES "<name>([^<]+)</name>")
  message(FATAL_ERROR "package.xml has no <name>")
endif()
set(share ${PREFIX}/share/${CMAKE_MATCH_1})
if(NOT manifest MATCHES "<gazebo_ros([^>]*)/>")
  message(FATAL_ERROR "package.xml exports nothing to gazebo_ros")
endif()
set(export "${CMAKE_MATCH_1}")

foreach(attr plugin_path gazebo_model_path)
  if(NOT export MATCHES "${attr}=\"([^\"]+)\"")
    message(FATAL_ERROR "package.xml does not export ${attr}")
  endif()
  string(REPLACE "\${prefix}" "${share}" path "${CMAKE_MATCH_1}")
  get_filename_component(${attr} "${path}" ABSOLUTE)
endforeach()

file(GLOB vehicles ${SOURCE_DIR}/src/vehicles/*_plugin.cc)
foreach(src ${vehicles})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_plugin$" "" name ${name})
  if(NOT EXISTS ${plugin_path}/libdbwsim_${name}.so)
    message(FATAL_ERROR "plugin_path resolves to ${plugin_path}, which lacks libdbwsim_${name}.so")
  endif()
endforeach()

file(GLOB worlds ${SOURCE_DIR}/worlds/*.world)
foreach(world ${worlds})
  file(STRINGS ${world} uris REGEX "model://")
  foreach(line ${uris})
    string(REGEX MATCH "model://([A-Za-z0-9_]+)" _ "${line}")
    if(NOT EXISTS ${gazebo_model_path}/${CMAKE_MATCH_1}/model.config)
      message(FATAL_ERROR "gazebo_model_path resolves to ${gazebo_model_path}, which lacks "
                          "${CMAKE_MATCH_1}/model.config (used by ${world})")
    endif()
  endforeach()
endforeach()
message(STATUS "plugin_path -> ${plugin_path}; gazebo_model_path -> ${gazebo_model_path}")
