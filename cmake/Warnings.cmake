add_library(kelvo_warnings INTERFACE)
target_compile_options(kelvo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
if(DEFINED ENV{CI} OR KELVO_WERROR)
  target_compile_options(kelvo_warnings INTERFACE -Werror)
endif()
