# Empty dependencies file for e2e_test.
# This may be replaced when dependencies are built.
