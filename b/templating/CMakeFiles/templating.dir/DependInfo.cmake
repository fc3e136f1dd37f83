
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/templating/ast.cc" "templating/CMakeFiles/templating.dir/ast.cc.o" "gcc" "templating/CMakeFiles/templating.dir/ast.cc.o.d"
  "/work/main/templating/context.cc" "templating/CMakeFiles/templating.dir/context.cc.o" "gcc" "templating/CMakeFiles/templating.dir/context.cc.o.d"
  "/work/main/templating/escape_functions.cc" "templating/CMakeFiles/templating.dir/escape_functions.cc.o" "gcc" "templating/CMakeFiles/templating.dir/escape_functions.cc.o.d"
  "/work/main/templating/escaper.cc" "templating/CMakeFiles/templating.dir/escaper.cc.o" "gcc" "templating/CMakeFiles/templating.dir/escaper.cc.o.d"
  "/work/main/templating/executor.cc" "templating/CMakeFiles/templating.dir/executor.cc.o" "gcc" "templating/CMakeFiles/templating.dir/executor.cc.o.d"
  "/work/main/templating/format.cc" "templating/CMakeFiles/templating.dir/format.cc.o" "gcc" "templating/CMakeFiles/templating.dir/format.cc.o.d"
  "/work/main/templating/funcs.cc" "templating/CMakeFiles/templating.dir/funcs.cc.o" "gcc" "templating/CMakeFiles/templating.dir/funcs.cc.o.d"
  "/work/main/templating/lexer.cc" "templating/CMakeFiles/templating.dir/lexer.cc.o" "gcc" "templating/CMakeFiles/templating.dir/lexer.cc.o.d"
  "/work/main/templating/parser.cc" "templating/CMakeFiles/templating.dir/parser.cc.o" "gcc" "templating/CMakeFiles/templating.dir/parser.cc.o.d"
  "/work/main/templating/value.cc" "templating/CMakeFiles/templating.dir/value.cc.o" "gcc" "templating/CMakeFiles/templating.dir/value.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/b/base/CMakeFiles/base.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
