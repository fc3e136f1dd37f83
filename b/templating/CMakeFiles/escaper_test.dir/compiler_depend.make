# Empty compiler generated dependencies file for escaper_test.
# This may be replaced when dependencies are built.
