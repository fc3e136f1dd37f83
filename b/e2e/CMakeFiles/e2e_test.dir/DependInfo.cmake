
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/e2e/binary_test.cc" "e2e/CMakeFiles/e2e_test.dir/binary_test.cc.o" "gcc" "e2e/CMakeFiles/e2e_test.dir/binary_test.cc.o.d"
  "/work/main/e2e/harness.cc" "e2e/CMakeFiles/e2e_test.dir/harness.cc.o" "gcc" "e2e/CMakeFiles/e2e_test.dir/harness.cc.o.d"
  "/work/main/e2e/home_test.cc" "e2e/CMakeFiles/e2e_test.dir/home_test.cc.o" "gcc" "e2e/CMakeFiles/e2e_test.dir/home_test.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
