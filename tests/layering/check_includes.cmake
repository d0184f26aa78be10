# Fails when a folder of src/ includes one it must not: the backends and the
# interface know nothing of the product, the core nothing of the app or a backend.
# Run as: cmake -DSOURCE_DIR=<src> -P check_includes.cmake
set(rules
  "shell|app/ bridge/ setup/ presence/ webauthn/"
  "base|app/ bridge/ setup/ presence/ shell/ url/ json/"
  "url|app/ bridge/ setup/ presence/ shell/"
  "json|app/ bridge/ setup/ presence/ shell/"
  "setup|app/ bridge/ presence/ shell/gtk/"
  "presence|app/ bridge/ setup/ shell/"
  "webauthn|app/ bridge/ setup/ presence/ shell/gtk/"
  "bridge|app/ shell/gtk/"
  "app|shell/gtk/")
set(violations "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE " " ";" forbidden "${forbidden}")
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      foreach(prefix IN LISTS forbidden)
        if(line MATCHES "^#include \"${prefix}")
          string(APPEND violations "${source}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes across the layers:\n${violations}")
endif()
