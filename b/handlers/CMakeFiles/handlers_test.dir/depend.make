# Empty dependencies file for handlers_test.
# This may be replaced when dependencies are built.
