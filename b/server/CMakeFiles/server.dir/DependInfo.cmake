
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/server/body_reader.cc" "server/CMakeFiles/server.dir/body_reader.cc.o" "gcc" "server/CMakeFiles/server.dir/body_reader.cc.o.d"
  "/work/main/server/connection.cc" "server/CMakeFiles/server.dir/connection.cc.o" "gcc" "server/CMakeFiles/server.dir/connection.cc.o.d"
  "/work/main/server/connection_io.cc" "server/CMakeFiles/server.dir/connection_io.cc.o" "gcc" "server/CMakeFiles/server.dir/connection_io.cc.o.d"
  "/work/main/server/header.cc" "server/CMakeFiles/server.dir/header.cc.o" "gcc" "server/CMakeFiles/server.dir/header.cc.o.d"
  "/work/main/server/log.cc" "server/CMakeFiles/server.dir/log.cc.o" "gcc" "server/CMakeFiles/server.dir/log.cc.o.d"
  "/work/main/server/request_head.cc" "server/CMakeFiles/server.dir/request_head.cc.o" "gcc" "server/CMakeFiles/server.dir/request_head.cc.o.d"
  "/work/main/server/response_writer.cc" "server/CMakeFiles/server.dir/response_writer.cc.o" "gcc" "server/CMakeFiles/server.dir/response_writer.cc.o.d"
  "/work/main/server/responses.cc" "server/CMakeFiles/server.dir/responses.cc.o" "gcc" "server/CMakeFiles/server.dir/responses.cc.o.d"
  "/work/main/server/router.cc" "server/CMakeFiles/server.dir/router.cc.o" "gcc" "server/CMakeFiles/server.dir/router.cc.o.d"
  "/work/main/server/server.cc" "server/CMakeFiles/server.dir/server.cc.o" "gcc" "server/CMakeFiles/server.dir/server.cc.o.d"
  "/work/main/server/sniff.cc" "server/CMakeFiles/server.dir/sniff.cc.o" "gcc" "server/CMakeFiles/server.dir/sniff.cc.o.d"
  "/work/main/server/status_text.cc" "server/CMakeFiles/server.dir/status_text.cc.o" "gcc" "server/CMakeFiles/server.dir/status_text.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  "/work/main/b/reactor/CMakeFiles/reactor.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
