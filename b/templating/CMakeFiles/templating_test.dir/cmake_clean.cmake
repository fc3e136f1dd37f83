file(REMOVE_RECURSE
  "CMakeFiles/templating_test.dir/executor_test.cc.o"
  "CMakeFiles/templating_test.dir/executor_test.cc.o.d"
  "CMakeFiles/templating_test.dir/format_test.cc.o"
  "CMakeFiles/templating_test.dir/format_test.cc.o.d"
  "CMakeFiles/templating_test.dir/lexer_test.cc.o"
  "CMakeFiles/templating_test.dir/lexer_test.cc.o.d"
  "CMakeFiles/templating_test.dir/parser_test.cc.o"
  "CMakeFiles/templating_test.dir/parser_test.cc.o.d"
  "templating_test"
  "templating_test.pdb"
  "templating_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/templating_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
