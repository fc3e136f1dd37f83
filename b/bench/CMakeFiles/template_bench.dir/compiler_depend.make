# Empty compiler generated dependencies file for template_bench.
# This may be replaced when dependencies are built.
