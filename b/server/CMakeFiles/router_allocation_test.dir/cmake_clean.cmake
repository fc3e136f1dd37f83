file(REMOVE_RECURSE
  "CMakeFiles/router_allocation_test.dir/router_allocation_test.cc.o"
  "CMakeFiles/router_allocation_test.dir/router_allocation_test.cc.o.d"
  "router_allocation_test"
  "router_allocation_test.pdb"
  "router_allocation_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/router_allocation_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
