
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/static/file_service_test.cc" "static/CMakeFiles/file_service_test.dir/file_service_test.cc.o" "gcc" "static/CMakeFiles/file_service_test.dir/file_service_test.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/static/CMakeFiles/assets.dir/DependInfo.cmake"
  "/work/main/b/server/CMakeFiles/server_testing.dir/DependInfo.cmake"
  "/work/main/b/server/CMakeFiles/server.dir/DependInfo.cmake"
  "/work/main/b/reactor/CMakeFiles/reactor.dir/DependInfo.cmake"
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
