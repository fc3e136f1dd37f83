file(REMOVE_RECURSE
  "CMakeFiles/server_loopback_test.dir/connection_test.cc.o"
  "CMakeFiles/server_loopback_test.dir/connection_test.cc.o.d"
  "CMakeFiles/server_loopback_test.dir/response_writer_test.cc.o"
  "CMakeFiles/server_loopback_test.dir/response_writer_test.cc.o.d"
  "CMakeFiles/server_loopback_test.dir/robustness_test.cc.o"
  "CMakeFiles/server_loopback_test.dir/robustness_test.cc.o.d"
  "CMakeFiles/server_loopback_test.dir/router_test.cc.o"
  "CMakeFiles/server_loopback_test.dir/router_test.cc.o.d"
  "CMakeFiles/server_loopback_test.dir/server_test.cc.o"
  "CMakeFiles/server_loopback_test.dir/server_test.cc.o.d"
  "server_loopback_test"
  "server_loopback_test.pdb"
  "server_loopback_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/server_loopback_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
