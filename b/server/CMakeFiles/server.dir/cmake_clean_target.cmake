file(REMOVE_RECURSE
  "libserver.a"
)
