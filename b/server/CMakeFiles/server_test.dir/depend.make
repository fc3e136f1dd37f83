# Empty dependencies file for server_test.
# This may be replaced when dependencies are built.
