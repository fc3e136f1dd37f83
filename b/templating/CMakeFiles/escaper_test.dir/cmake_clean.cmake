file(REMOVE_RECURSE
  "CMakeFiles/escaper_test.dir/escaper_test.cc.o"
  "CMakeFiles/escaper_test.dir/escaper_test.cc.o.d"
  "escaper_test"
  "escaper_test.pdb"
  "escaper_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/escaper_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
