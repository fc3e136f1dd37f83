file(REMOVE_RECURSE
  "CMakeFiles/idle_connections.dir/idle_connections.cc.o"
  "CMakeFiles/idle_connections.dir/idle_connections.cc.o.d"
  "idle_connections"
  "idle_connections.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/idle_connections.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
