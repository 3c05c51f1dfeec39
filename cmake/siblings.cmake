# The name by which sibling filters find a deliverable: build/bin/KVB<nnn><T|F>.EXE
# ("0" before modules below 10; T a writer, F a reader), a relative symbolic link
# to the target's executable beside it.
function(quorvex_sibling_name target module direction)
  if(NOT direction MATCHES "^[TF]$" OR NOT module MATCHES "^[0-9]+$")
    message(FATAL_ERROR "quorvex_sibling_name(${target} ${module} ${direction}): module number and T or F")
  endif()
  if(module LESS 10)
    set(module "0${module}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${target}>
            ${QUORVEX_BIN_DIR}/KVB${module}${direction}.EXE
    BYPRODUCTS ${QUORVEX_BIN_DIR}/KVB${module}${direction}.EXE
    VERBATIM)
endfunction()
