# Empty dependencies file for idle_connections.
# This may be replaced when dependencies are built.
