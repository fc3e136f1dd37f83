file(REMOVE_RECURSE
  "libreactor.a"
)
