file(REMOVE_RECURSE
  "CMakeFiles/templating.dir/ast.cc.o"
  "CMakeFiles/templating.dir/ast.cc.o.d"
  "CMakeFiles/templating.dir/context.cc.o"
  "CMakeFiles/templating.dir/context.cc.o.d"
  "CMakeFiles/templating.dir/escape_functions.cc.o"
  "CMakeFiles/templating.dir/escape_functions.cc.o.d"
  "CMakeFiles/templating.dir/escaper.cc.o"
  "CMakeFiles/templating.dir/escaper.cc.o.d"
  "CMakeFiles/templating.dir/executor.cc.o"
  "CMakeFiles/templating.dir/executor.cc.o.d"
  "CMakeFiles/templating.dir/format.cc.o"
  "CMakeFiles/templating.dir/format.cc.o.d"
  "CMakeFiles/templating.dir/funcs.cc.o"
  "CMakeFiles/templating.dir/funcs.cc.o.d"
  "CMakeFiles/templating.dir/lexer.cc.o"
  "CMakeFiles/templating.dir/lexer.cc.o.d"
  "CMakeFiles/templating.dir/parser.cc.o"
  "CMakeFiles/templating.dir/parser.cc.o.d"
  "CMakeFiles/templating.dir/value.cc.o"
  "CMakeFiles/templating.dir/value.cc.o.d"
  "libtemplating.a"
  "libtemplating.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/templating.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
