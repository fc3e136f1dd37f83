# Empty dependencies file for templating_test.
# This may be replaced when dependencies are built.
