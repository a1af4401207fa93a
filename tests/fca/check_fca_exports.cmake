# Fails when an FCA platform library exports anything of its Kiv copy or of the codec
# libraries, or does not export its platform class; and when a vehicle library lacks
# RegisterPlugin.
#   -DNM=<nm> -DLIB=<platform library> -DCLASS=<FcaWK2Plugin|FcaRUPlugin> [-DVEHICLES=<libs>]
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
