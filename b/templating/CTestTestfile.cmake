# CMake generated Testfile for 
# Source directory: /work/main/templating
# Build directory: /work/main/b/templating
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/b/templating/templating_test[1]_include.cmake")
include("/work/main/b/templating/escaper_test[1]_include.cmake")
