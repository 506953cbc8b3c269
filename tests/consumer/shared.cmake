# Configures and builds the project with the installed library shared (tests and
# benchmarks off), then runs the consumer checks (run.cmake) against its install.
#   cmake -DSOURCE=<source tree> -DWORK=<scratch> -DGENERATOR=... -DCXX=...
#         -DBUILD_TYPE=... -DVERSION=... [-DPYTHON=<interpreter>] -DPKG_CONFIG=... -P shared.cmake
set(BUILD "${WORK}/tree")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G "${GENERATOR}"
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} -DPROTMIN_SHARED=ON
  -DPROTMIN_BUILD_TESTS=OFF -DPROTMIN_BUILD_BENCH=OFF -DPROTMIN_BUILD_EXAMPLES=OFF
  "-DPython3_EXECUTABLE=${PYTHON}" -DPROTMIN_PYTHON_DIR=lib/python/protmin-test
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" --parallel 2 OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(PYTHON_DIR lib/python/protmin-test)
file(GLOB module "${BUILD}/python/protmin/_protmin*.so")
if(NOT module)
  set(PYTHON "")
endif()
set(SHARED ON)
set(DEFAULT_DATA "")
set(LINK_FLAGS "")
include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")
