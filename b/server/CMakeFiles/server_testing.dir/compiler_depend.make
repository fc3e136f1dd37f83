# Empty compiler generated dependencies file for server_testing.
# This may be replaced when dependencies are built.
