# CMake generated Testfile for 
# Source directory: /work/main/static
# Build directory: /work/main/b/static
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/b/static/assets_test[1]_include.cmake")
include("/work/main/b/static/file_service_test[1]_include.cmake")
