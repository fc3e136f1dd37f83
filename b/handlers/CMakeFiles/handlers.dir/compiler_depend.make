# Empty compiler generated dependencies file for handlers.
# This may be replaced when dependencies are built.
