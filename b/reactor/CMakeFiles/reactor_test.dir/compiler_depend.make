# Empty compiler generated dependencies file for reactor_test.
# This may be replaced when dependencies are built.
