# Fails when a platform library (LIB) exports anything of its Kiv copy, of the shared platform
# code or of the codec libraries, or does not export its platform class (CLASS, e.g.
# FordCD4Plugin); and when one of its vehicle libraries (VEHICLES) lacks RegisterPlugin.
function(dynamic_symbols lib out)
  execute_process(COMMAND ${NM} -D -C --defined-only ${lib}
    OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  set(${out} "${syms}" PARENT_SCOPE)
endfunction()

dynamic_symbols(${LIB} syms)
string(REGEX MATCHALL "[^\n]*gazebo::(kiv_[a-z0-9_]+|ford|fca|kiv)::[^\n]*" leaked "${syms}")
if(leaked)
  string(REPLACE ";" "\n" leaked "${leaked}")
  message(FATAL_ERROR "${LIB} exports internals:\n${leaked}")
endif()
foreach(sym "gazebo::${CLASS}::${CLASS}()" "gazebo::${CLASS}::recvCan"
            "typeinfo for gazebo::${CLASS}")
  string(FIND "${syms}" "${sym}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "${LIB} does not export ${sym}")
  endif()
endforeach()

foreach(vehicle IN LISTS VEHICLES)
  dynamic_symbols(${vehicle} syms)
  if(NOT syms MATCHES "T RegisterPlugin\n")
    message(FATAL_ERROR "${vehicle} does not export RegisterPlugin")
  endif()
endforeach()
