# Empty compiler generated dependencies file for siteserver.
# This may be replaced when dependencies are built.
