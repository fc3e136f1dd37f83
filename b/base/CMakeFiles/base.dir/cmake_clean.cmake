file(REMOVE_RECURSE
  "CMakeFiles/base.dir/clock.cc.o"
  "CMakeFiles/base.dir/clock.cc.o.d"
  "CMakeFiles/base.dir/stack_trace.cc.o"
  "CMakeFiles/base.dir/stack_trace.cc.o.d"
  "CMakeFiles/base.dir/status.cc.o"
  "CMakeFiles/base.dir/status.cc.o.d"
  "CMakeFiles/base.dir/strings.cc.o"
  "CMakeFiles/base.dir/strings.cc.o.d"
  "libbase.a"
  "libbase.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/base.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
