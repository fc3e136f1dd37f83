
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/server/connection_test.cc" "server/CMakeFiles/server_loopback_test.dir/connection_test.cc.o" "gcc" "server/CMakeFiles/server_loopback_test.dir/connection_test.cc.o.d"
  "/work/main/server/response_writer_test.cc" "server/CMakeFiles/server_loopback_test.dir/response_writer_test.cc.o" "gcc" "server/CMakeFiles/server_loopback_test.dir/response_writer_test.cc.o.d"
  "/work/main/server/robustness_test.cc" "server/CMakeFiles/server_loopback_test.dir/robustness_test.cc.o" "gcc" "server/CMakeFiles/server_loopback_test.dir/robustness_test.cc.o.d"
  "/work/main/server/router_test.cc" "server/CMakeFiles/server_loopback_test.dir/router_test.cc.o" "gcc" "server/CMakeFiles/server_loopback_test.dir/router_test.cc.o.d"
  "/work/main/server/server_test.cc" "server/CMakeFiles/server_loopback_test.dir/server_test.cc.o" "gcc" "server/CMakeFiles/server_loopback_test.dir/server_test.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/server/CMakeFiles/server_testing.dir/DependInfo.cmake"
  "/work/main/b/server/CMakeFiles/server.dir/DependInfo.cmake"
  "/work/main/b/reactor/CMakeFiles/reactor.dir/DependInfo.cmake"
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
