# The protocol A throughput bench (bench/protocol_a.cpp): korta and ncsim as
# child processes through the end-to-end harness.
if(TARGET korta_e2e_harness AND TARGET korta)
  add_executable(bench_protocol_a ${CMAKE_CURRENT_LIST_DIR}/protocol_a.cpp)
  target_link_libraries(bench_protocol_a PRIVATE korta_e2e_harness)
endif()
