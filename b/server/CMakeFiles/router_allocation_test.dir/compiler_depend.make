# Empty compiler generated dependencies file for router_allocation_test.
# This may be replaced when dependencies are built.
