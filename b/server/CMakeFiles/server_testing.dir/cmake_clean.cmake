file(REMOVE_RECURSE
  "CMakeFiles/server_testing.dir/testing/test_server.cc.o"
  "CMakeFiles/server_testing.dir/testing/test_server.cc.o.d"
  "libserver_testing.a"
  "libserver_testing.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/server_testing.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
