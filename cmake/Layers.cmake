# The layers of platform/ and the helper's own code are separate libraries,
# and a target sees another layer's headers only by linking it, so that an
# include across a forbidden edge fails to compile.
#
# Headers are named from their layer's folder up ("runtime/string.h"), which
# would make platform/ the include folder of every layer, and so every header
# visible to everyone. Instead each layer publishes a folder of its own in the
# build tree holding one link, to its source folder or header
# (include/loginhelper_runtime/runtime -> platform/runtime), and nothing else.
# A header is found under the same name from everywhere. No layer's folder
# holds another's, so a source's own folder, which the compiler searches
# first, shows it nothing more.

# Publishes `source` (a folder or a header) to `target` and to every target
# that links it, under its own name.
function(loginhelper_publish_headers target source)
  get_filename_component(name "${source}" NAME)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${source}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
