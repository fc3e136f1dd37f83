file(REMOVE_RECURSE
  "CMakeFiles/template_bench.dir/template_bench.cc.o"
  "CMakeFiles/template_bench.dir/template_bench.cc.o.d"
  "template_bench"
  "template_bench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/template_bench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
