file(REMOVE_RECURSE
  "CMakeFiles/e2e_test.dir/binary_test.cc.o"
  "CMakeFiles/e2e_test.dir/binary_test.cc.o.d"
  "CMakeFiles/e2e_test.dir/harness.cc.o"
  "CMakeFiles/e2e_test.dir/harness.cc.o.d"
  "CMakeFiles/e2e_test.dir/home_test.cc.o"
  "CMakeFiles/e2e_test.dir/home_test.cc.o.d"
  "e2e_test"
  "e2e_test.pdb"
  "e2e_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/e2e_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
