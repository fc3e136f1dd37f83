# CMake generated Testfile for 
# Source directory: /work/main/server
# Build directory: /work/main/b/server
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/b/server/server_test[1]_include.cmake")
include("/work/main/b/server/router_allocation_test[1]_include.cmake")
include("/work/main/b/server/server_loopback_test[1]_include.cmake")
