# Empty compiler generated dependencies file for server_loopback_test.
# This may be replaced when dependencies are built.
