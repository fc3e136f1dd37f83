
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/base/clock.cc" "base/CMakeFiles/base.dir/clock.cc.o" "gcc" "base/CMakeFiles/base.dir/clock.cc.o.d"
  "/work/main/base/stack_trace.cc" "base/CMakeFiles/base.dir/stack_trace.cc.o" "gcc" "base/CMakeFiles/base.dir/stack_trace.cc.o.d"
  "/work/main/base/status.cc" "base/CMakeFiles/base.dir/status.cc.o" "gcc" "base/CMakeFiles/base.dir/status.cc.o.d"
  "/work/main/base/strings.cc" "base/CMakeFiles/base.dir/strings.cc.o" "gcc" "base/CMakeFiles/base.dir/strings.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
