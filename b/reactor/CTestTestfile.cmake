# CMake generated Testfile for 
# Source directory: /work/main/reactor
# Build directory: /work/main/b/reactor
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/b/reactor/reactor_test[1]_include.cmake")
