# Installs a build into a scratch prefix, checks what the package carries, builds
# the consumer against it with -Werror and runs it three ways.
#   cmake -DBUILD=<build tree> -DWORK=<scratch> -DSOURCE=<source tree>
#         -DDEFAULT_DATA=<configured install data dir> -DGENERATOR=... -DCXX=...
#         -DBUILD_TYPE=... -DLINK_FLAGS=... -P run.cmake
file(REMOVE_RECURSE "${WORK}/prefix" "${WORK}/build" "${WORK}/generated")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The package names nothing of the build or source tree and no instruction-set flag.
file(GLOB package "${WORK}/prefix/lib*/cmake/protmin/*.cmake")
foreach(f ${package})
  file(READ "${f}" text)
  foreach(bad "${SOURCE}" "${BUILD}" "-mavx" "-mfma")
    string(FIND "${text}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} names ${bad}")
    endif()
  endforeach()
endforeach()
file(GLOB archive "${WORK}/prefix/lib*/libprotmin.a")
file(STRINGS "${archive}" paths REGEX "${SOURCE}/dat")
if(paths)
  message(FATAL_ERROR "the installed library holds the source tree's data path: ${paths}")
endif()

# Public headers only, each one included by the consumer (which proves the
# installed tree compiles on its own).
file(GLOB_RECURSE headers RELATIVE "${WORK}/prefix/include" "${WORK}/prefix/include/protmin/*.h")
if(NOT headers)
  message(FATAL_ERROR "no header under include/protmin")
endif()
foreach(h ${headers})
  get_filename_component(name "${h}" NAME_WE)
  if(name MATCHES "^(pairkernel|pairkernel_common|pairplan|parallel|cli|optionrun|json|batch|output|minimizer_reference|report)$")
    message(FATAL_ERROR "internal header installed: ${h}")
  endif()
endforeach()
set(all "")
foreach(h ${headers})
  string(APPEND all "#include <${h}>\n")
endforeach()
file(WRITE "${WORK}/generated/all_headers.h" "${all}")

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK}/build"
  "-DPROTMIN_GENERATED_DIR=${WORK}/generated"
  -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" COMMAND_ERROR_IS_FATAL ANY)

function(expect_run label expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=PROTMIN_DATA ${ARGN}
    OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${label}: expected \"${expected}\" in:\n${out}")
  endif()
  message("${label}: ${out}")
endfunction()
# The stream from 5 draws what myrand draws from -5 (0.172861).
expect_run("outside the prefix" "own 8100 2 3; library 3.1415926535897 9\nconsumer draws 0.172861 0.172861\nsink heard: ATOM format invalid ! [incomplete record]\ndata directory: ${DEFAULT_DATA} ("
  "${WORK}/build/consumer")
file(COPY "${WORK}/build/consumer" DESTINATION "${WORK}/prefix/bin")
expect_run("inside the prefix" "data directory: ${WORK}/prefix/share/protmin/dat (parm94.dat found)"
  "${WORK}/prefix/bin/consumer")
expect_run("PROTMIN_DATA" "data directory: ${SOURCE}/dat (parm94.dat found)"
  "${CMAKE_COMMAND}" -E env "PROTMIN_DATA=${SOURCE}/dat" "${WORK}/prefix/bin/consumer")
message("consumer checks passed")
