# CMake generated Testfile for 
# Source directory: /work/main/e2e
# Build directory: /work/main/b/e2e
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/b/e2e/e2e_test[1]_include.cmake")
