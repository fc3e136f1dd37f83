file(REMOVE_RECURSE
  "CMakeFiles/server_test.dir/header_test.cc.o"
  "CMakeFiles/server_test.dir/header_test.cc.o.d"
  "CMakeFiles/server_test.dir/request_head_test.cc.o"
  "CMakeFiles/server_test.dir/request_head_test.cc.o.d"
  "CMakeFiles/server_test.dir/router_path_test.cc.o"
  "CMakeFiles/server_test.dir/router_path_test.cc.o.d"
  "CMakeFiles/server_test.dir/sniff_test.cc.o"
  "CMakeFiles/server_test.dir/sniff_test.cc.o.d"
  "server_test"
  "server_test.pdb"
  "server_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/server_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
