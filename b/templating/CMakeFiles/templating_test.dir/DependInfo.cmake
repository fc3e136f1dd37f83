
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/templating/executor_test.cc" "templating/CMakeFiles/templating_test.dir/executor_test.cc.o" "gcc" "templating/CMakeFiles/templating_test.dir/executor_test.cc.o.d"
  "/work/main/templating/format_test.cc" "templating/CMakeFiles/templating_test.dir/format_test.cc.o" "gcc" "templating/CMakeFiles/templating_test.dir/format_test.cc.o.d"
  "/work/main/templating/lexer_test.cc" "templating/CMakeFiles/templating_test.dir/lexer_test.cc.o" "gcc" "templating/CMakeFiles/templating_test.dir/lexer_test.cc.o.d"
  "/work/main/templating/parser_test.cc" "templating/CMakeFiles/templating_test.dir/parser_test.cc.o" "gcc" "templating/CMakeFiles/templating_test.dir/parser_test.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/templating/CMakeFiles/templating.dir/DependInfo.cmake"
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
