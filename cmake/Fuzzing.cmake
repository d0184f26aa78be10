# libFuzzer builds (-DKELVO_FUZZ=ON) need clang; fuzz/CMakeLists.txt instruments the
# core and links the targets.
if(KELVO_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELVO_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()
