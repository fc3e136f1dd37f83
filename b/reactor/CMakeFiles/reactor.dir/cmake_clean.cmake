file(REMOVE_RECURSE
  "CMakeFiles/reactor.dir/event_loop.cc.o"
  "CMakeFiles/reactor.dir/event_loop.cc.o.d"
  "CMakeFiles/reactor.dir/loop_group.cc.o"
  "CMakeFiles/reactor.dir/loop_group.cc.o.d"
  "CMakeFiles/reactor.dir/socket.cc.o"
  "CMakeFiles/reactor.dir/socket.cc.o.d"
  "CMakeFiles/reactor.dir/stack_pool.cc.o"
  "CMakeFiles/reactor.dir/stack_pool.cc.o.d"
  "libreactor.a"
  "libreactor.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/reactor.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
