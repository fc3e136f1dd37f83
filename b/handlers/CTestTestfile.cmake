# CMake generated Testfile for 
# Source directory: /work/main/handlers
# Build directory: /work/main/b/handlers
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/b/handlers/handlers_test[1]_include.cmake")
