# Layering by include path. Sources include headers by subsystem path
# ("platform/CProfileFile.h"), but no folder is on the include path as a
# whole: each library exposes exactly its own headers, through a folder of
# links under build/include/<library>/, and a target sees only the headers of
# the libraries it links. A lower layer that includes an upper one's header
# therefore fails to compile. HACKING.md shows the layers.
#
# zelto_expose_headers(<target> <folder> [HEADERS h...] [EXCLUDE h...])
#   Exposes <folder>/*.h (or only HEADERS), less EXCLUDE, as "<folder>/<h>".
#   A header added to the folder is picked up at the next build.
function(zelto_expose_headers target folder)
  cmake_parse_arguments(E "" "" "HEADERS;EXCLUDE" ${ARGN})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  if(E_HEADERS)
    set(headers ${E_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root}/${folder})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${headers})
    if(NOT header IN_LIST E_EXCLUDE)
      file(CREATE_LINK ${source}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
