file(REMOVE_RECURSE
  "CMakeFiles/handlers.dir/handlers.cc.o"
  "CMakeFiles/handlers.dir/handlers.cc.o.d"
  "libhandlers.a"
  "libhandlers.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/handlers.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
