file(REMOVE_RECURSE
  "CMakeFiles/siteserver.dir/main.cc.o"
  "CMakeFiles/siteserver.dir/main.cc.o.d"
  "siteserver"
  "siteserver.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/siteserver.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
