file(REMOVE_RECURSE
  "CMakeFiles/server.dir/body_reader.cc.o"
  "CMakeFiles/server.dir/body_reader.cc.o.d"
  "CMakeFiles/server.dir/connection.cc.o"
  "CMakeFiles/server.dir/connection.cc.o.d"
  "CMakeFiles/server.dir/connection_io.cc.o"
  "CMakeFiles/server.dir/connection_io.cc.o.d"
  "CMakeFiles/server.dir/header.cc.o"
  "CMakeFiles/server.dir/header.cc.o.d"
  "CMakeFiles/server.dir/log.cc.o"
  "CMakeFiles/server.dir/log.cc.o.d"
  "CMakeFiles/server.dir/request_head.cc.o"
  "CMakeFiles/server.dir/request_head.cc.o.d"
  "CMakeFiles/server.dir/response_writer.cc.o"
  "CMakeFiles/server.dir/response_writer.cc.o.d"
  "CMakeFiles/server.dir/responses.cc.o"
  "CMakeFiles/server.dir/responses.cc.o.d"
  "CMakeFiles/server.dir/router.cc.o"
  "CMakeFiles/server.dir/router.cc.o.d"
  "CMakeFiles/server.dir/server.cc.o"
  "CMakeFiles/server.dir/server.cc.o.d"
  "CMakeFiles/server.dir/sniff.cc.o"
  "CMakeFiles/server.dir/sniff.cc.o.d"
  "CMakeFiles/server.dir/status_text.cc.o"
  "CMakeFiles/server.dir/status_text.cc.o.d"
  "libserver.a"
  "libserver.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/server.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
