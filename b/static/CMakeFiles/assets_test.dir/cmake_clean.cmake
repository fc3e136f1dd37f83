file(REMOVE_RECURSE
  "CMakeFiles/assets_test.dir/conditional_test.cc.o"
  "CMakeFiles/assets_test.dir/conditional_test.cc.o.d"
  "CMakeFiles/assets_test.dir/listing_test.cc.o"
  "CMakeFiles/assets_test.dir/listing_test.cc.o.d"
  "CMakeFiles/assets_test.dir/media_types_test.cc.o"
  "CMakeFiles/assets_test.dir/media_types_test.cc.o.d"
  "CMakeFiles/assets_test.dir/ranges_test.cc.o"
  "CMakeFiles/assets_test.dir/ranges_test.cc.o.d"
  "assets_test"
  "assets_test.pdb"
  "assets_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/assets_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
