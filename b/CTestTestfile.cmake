# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main/b
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("base")
subdirs("templating")
subdirs("reactor")
subdirs("server")
subdirs("static")
subdirs("handlers")
subdirs("e2e")
subdirs("bench")
