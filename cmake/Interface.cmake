# What a target's users may include: the folders (or single headers) of the source tree named
# here, under their usual paths ("framework/Afx.h"), and nothing else of the tree. Each target has
# an include root of its own in the build tree, holding links to those paths, so a folder whose
# target is not linked cannot be included, and neither can a header of a library (Qt's, say) that
# the target keeps private.
function(harness_interface target scope)
  set(root ${CMAKE_BINARY_DIR}/interface/${target})
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
