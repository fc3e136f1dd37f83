file(REMOVE_RECURSE
  "libtemplating.a"
)
