
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/static/conditional.cc" "static/CMakeFiles/assets.dir/conditional.cc.o" "gcc" "static/CMakeFiles/assets.dir/conditional.cc.o.d"
  "/work/main/static/file_service.cc" "static/CMakeFiles/assets.dir/file_service.cc.o" "gcc" "static/CMakeFiles/assets.dir/file_service.cc.o.d"
  "/work/main/static/listing.cc" "static/CMakeFiles/assets.dir/listing.cc.o" "gcc" "static/CMakeFiles/assets.dir/listing.cc.o.d"
  "/work/main/static/media_types.cc" "static/CMakeFiles/assets.dir/media_types.cc.o" "gcc" "static/CMakeFiles/assets.dir/media_types.cc.o.d"
  "/work/main/static/ranges.cc" "static/CMakeFiles/assets.dir/ranges.cc.o" "gcc" "static/CMakeFiles/assets.dir/ranges.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/server/CMakeFiles/server.dir/DependInfo.cmake"
  "/work/main/b/reactor/CMakeFiles/reactor.dir/DependInfo.cmake"
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
