file(REMOVE_RECURSE
  "CMakeFiles/assets.dir/conditional.cc.o"
  "CMakeFiles/assets.dir/conditional.cc.o.d"
  "CMakeFiles/assets.dir/file_service.cc.o"
  "CMakeFiles/assets.dir/file_service.cc.o.d"
  "CMakeFiles/assets.dir/listing.cc.o"
  "CMakeFiles/assets.dir/listing.cc.o.d"
  "CMakeFiles/assets.dir/media_types.cc.o"
  "CMakeFiles/assets.dir/media_types.cc.o.d"
  "CMakeFiles/assets.dir/ranges.cc.o"
  "CMakeFiles/assets.dir/ranges.cc.o.d"
  "libassets.a"
  "libassets.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/assets.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
