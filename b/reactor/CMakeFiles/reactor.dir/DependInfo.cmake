
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/reactor/event_loop.cc" "reactor/CMakeFiles/reactor.dir/event_loop.cc.o" "gcc" "reactor/CMakeFiles/reactor.dir/event_loop.cc.o.d"
  "/work/main/reactor/loop_group.cc" "reactor/CMakeFiles/reactor.dir/loop_group.cc.o" "gcc" "reactor/CMakeFiles/reactor.dir/loop_group.cc.o.d"
  "/work/main/reactor/socket.cc" "reactor/CMakeFiles/reactor.dir/socket.cc.o" "gcc" "reactor/CMakeFiles/reactor.dir/socket.cc.o.d"
  "/work/main/reactor/stack_pool.cc" "reactor/CMakeFiles/reactor.dir/stack_pool.cc.o" "gcc" "reactor/CMakeFiles/reactor.dir/stack_pool.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
