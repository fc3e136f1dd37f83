# Empty dependencies file for reactor.
# This may be replaced when dependencies are built.
