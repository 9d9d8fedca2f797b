# tarvo_embed_files(OUTPUT file.cc NAMESPACE ns FILES name=path ...): generates, at build time,
# a C++ source that holds each file's bytes and a lookup table by name (see
# src/server/assets/embedded.h for the interface). Regenerated when any input changes.
set(TARVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files_script.cmake)

function(tarvo_embed_files)
  cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE" "FILES" ${ARGN})
  set(paths)
  foreach(entry IN LISTS ARG_FILES)
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    list(APPEND paths "${path}")
  endforeach()
  string(REPLACE ";" "|" packed "${ARG_FILES}")
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${ARG_OUTPUT}" "-DNAMESPACE=${ARG_NAMESPACE}"
            "-DFILES=${packed}" -P ${TARVO_EMBED_SCRIPT}
    DEPENDS ${paths} ${TARVO_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_NAMESPACE} files"
    VERBATIM)
endfunction()
