# Configures a source tree into a fresh folder and fails when CMake does; nothing is built.
#   cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<name> [-DOPTIONS=<a;b>] -P configure.cmake
foreach(required SOURCE BINARY GENERATOR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "configure.cmake needs -D${required}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} ${OPTIONS}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(REMOVE_RECURSE ${BINARY})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring ${SOURCE} with '${OPTIONS}' failed:\n${output}")
endif()
