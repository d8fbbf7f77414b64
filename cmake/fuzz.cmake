# The chunk fuzzer: a libFuzzer program over the framework chunk and its
# effect block. Configured on its own (-DZQ_FUZZ=ON, clang-14 as the
# compiler); every object carries the coverage hooks (fuzzer-no-link) and
# AddressSanitizer with UndefinedBehaviorSanitizer, which stop at the first
# report. Only this program is built in such a folder.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZQ_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()

add_executable(chunk_fuzzer
  ${CMAKE_SOURCE_DIR}/tests/fuzz/target/chunk_fuzzer.cpp
  ${CMAKE_SOURCE_DIR}/tests/fuzz/chunk_round_trip.cpp
  $<TARGET_OBJECTS:zq_framework> $<TARGET_OBJECTS:zq_effect>)
target_include_directories(chunk_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(chunk_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(chunk_fuzzer PRIVATE m)
