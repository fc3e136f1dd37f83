# Empty dependencies file for templating.
# This may be replaced when dependencies are built.
