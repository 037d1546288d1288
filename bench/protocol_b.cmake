# The protocol B benches (bench/protocol_b_send.cpp, protocol_b_receive.cpp):
# korta and ncsim as child processes through the end-to-end harness.
if(TARGET korta_e2e_harness AND TARGET korta)
  add_executable(bench_protocol_b_send ${CMAKE_CURRENT_LIST_DIR}/protocol_b_send.cpp)
  target_link_libraries(bench_protocol_b_send PRIVATE korta_e2e_harness)
  add_executable(bench_protocol_b_receive ${CMAKE_CURRENT_LIST_DIR}/protocol_b_receive.cpp)
  target_link_libraries(bench_protocol_b_receive PRIVATE korta_e2e_harness)
endif()
