file(REMOVE_RECURSE
  "libserver_testing.a"
)
