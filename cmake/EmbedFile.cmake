# kelvo_embed_file(<file> <symbol> <out-var>): compiles <file> into the program as
# `extern const unsigned char <symbol>[]` and `extern const std::size_t <symbol>_size`,
# regenerated whenever the file changes.
function(kelvo_embed_file file symbol out_var)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_file_script.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_file_script.cmake
    COMMENT "Embedding ${file}" VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
