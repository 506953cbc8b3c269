# Installs a build into a scratch prefix, checks what the package carries, builds
# the consumer against it with -Werror (through the CMake package and through
# pkg-config) and runs it, the installed program and the installed Python module,
# before and after the prefix is moved elsewhere.
#   cmake -DBUILD=<build tree> -DWORK=<scratch> -DSOURCE=<source tree>
#         -DDEFAULT_DATA=<configured install data dir> -DGENERATOR=... -DCXX=...
#         -DBUILD_TYPE=... -DLINK_FLAGS=... -DVERSION=<project version>
#         [-DSHARED=ON] [-DPYTHON=<interpreter> -DPYTHON_DIR=<module dir in the prefix>]
#         -DPKG_CONFIG=<pkg-config> -P run.cmake
cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}/prefix" "${WORK}/moved" "${WORK}/build" "${WORK}/generated" "${WORK}/pc")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The package names nothing of the build or source tree and no instruction-set flag.
file(GLOB package "${WORK}/prefix/lib*/cmake/protmin/*.cmake" "${WORK}/prefix/lib*/pkgconfig/protmin.pc")
foreach(f ${package})
  file(READ "${f}" text)
  foreach(bad "${SOURCE}" "${BUILD}" "${WORK}" "-mavx" "-mfma")
    string(FIND "${text}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} names ${bad}")
    endif()
  endforeach()
endforeach()
if(SHARED)
  file(GLOB library "${WORK}/prefix/lib*/libprotmin.so.*.*.*")
  file(GLOB static "${WORK}/prefix/lib*/libprotmin.a")
  if(NOT library OR static)
    message(FATAL_ERROR "a shared build installs libprotmin.so.x.y.z and no archive: ${library} ${static}")
  endif()
else()
  file(GLOB library "${WORK}/prefix/lib*/libprotmin.a")
endif()
file(STRINGS "${library}" paths REGEX "${SOURCE}/dat")
if(paths)
  message(FATAL_ERROR "the installed library holds the source tree's data path: ${paths}")
endif()

# Public headers only, each one included by the consumer (which proves the
# installed tree compiles on its own).
file(GLOB_RECURSE headers RELATIVE "${WORK}/prefix/include" "${WORK}/prefix/include/protmin/*.h")
if(NOT "protmin/version.h" IN_LIST headers)
  message(FATAL_ERROR "protmin/version.h is not installed")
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

# Inside the prefix (bin/) the consumer finds the library by a relative run path,
# so that it still runs from the moved prefix.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK}/build"
  "-DPROTMIN_GENERATED_DIR=${WORK}/generated"
  -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_BUILD_RPATH=\$ORIGIN/../lib"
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
# The static library outside any prefix knows only its configured default; the
# shared one finds the data from its own place.
if(SHARED)
  set(outside "${WORK}/prefix/share/protmin/dat (parm94.dat found)")
else()
  set(outside "${DEFAULT_DATA} (")
endif()
# The stream from 5 draws what myrand draws from -5 (0.172861).
expect_run("outside the prefix" "own 8100 2 3; library 3.1415926535897 9\nconsumer draws 0.172861 0.172861\nsink heard: ATOM format invalid ! [incomplete record]\nversion ${VERSION}, headers ${VERSION} (${VERSION})\ndata directory: ${outside}"
  "${WORK}/build/consumer")
file(COPY "${WORK}/build/consumer" DESTINATION "${WORK}/prefix/bin")
expect_run("inside the prefix" "data directory: ${WORK}/prefix/share/protmin/dat (parm94.dat found)"
  "${WORK}/prefix/bin/consumer")
expect_run("PROTMIN_DATA" "data directory: ${SOURCE}/dat (parm94.dat found)"
  "${CMAKE_COMMAND}" -E env "PROTMIN_DATA=${SOURCE}/dat" "${WORK}/prefix/bin/consumer")

# The whole prefix moved: everything installed finds the data where it now is.
file(RENAME "${WORK}/prefix" "${WORK}/moved")
set(moved_data "${WORK}/moved/share/protmin/dat")
expect_run("moved consumer" "data directory: ${moved_data} (parm94.dat found)" "${WORK}/moved/bin/consumer")
expect_run("moved program" "data directory: ${moved_data}\n" "${WORK}/moved/bin/protmin" --version)
if(PYTHON)
  expect_run("moved Python module" "${VERSION} ${moved_data}"
    "${CMAKE_COMMAND}" -E env "PYTHONPATH=${WORK}/moved/${PYTHON_DIR}" "${PYTHON}" -s -c
    "import protmin\nprint(protmin.__version__, protmin.data_directory())")
endif()

# pkg-config, answering from the moved prefix: compile flags and libraries enough
# to build the consumer by hand.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed (tools/install-deps.sh installs it)")
endif()
  file(GLOB pc_dir "${WORK}/moved/lib*/pkgconfig")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}"
    "${PKG_CONFIG}" --cflags --libs protmin
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}" "${PKG_CONFIG}" --modversion protmin
    OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT pc_version STREQUAL VERSION OR NOT flags MATCHES "-std=c\\+\\+20" OR NOT flags MATCHES "-lprotmin")
    message(FATAL_ERROR "pkg-config protmin: version ${pc_version}, flags ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  file(MAKE_DIRECTORY "${WORK}/pc")
  execute_process(COMMAND "${CXX}" -Wall -Wextra -Werror -I "${WORK}/generated" "${CMAKE_CURRENT_LIST_DIR}/main.cpp"
    -o "${WORK}/moved/bin/consumer_pc" ${flags} ${link_flags} "-Wl,-rpath,\$ORIGIN/../lib" COMMAND_ERROR_IS_FATAL ANY)
  expect_run("pkg-config consumer" "version ${VERSION}, headers ${VERSION}"
    "${WORK}/moved/bin/consumer_pc")
  expect_run("pkg-config consumer's data" "data directory: ${moved_data} (parm94.dat found)"
    "${WORK}/moved/bin/consumer_pc")
message("consumer checks passed")
