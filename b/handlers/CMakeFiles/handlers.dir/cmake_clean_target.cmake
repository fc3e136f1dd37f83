file(REMOVE_RECURSE
  "libhandlers.a"
)
