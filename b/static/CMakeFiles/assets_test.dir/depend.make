# Empty dependencies file for assets_test.
# This may be replaced when dependencies are built.
