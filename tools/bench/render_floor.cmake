# Runs the render-only benchmark once and fails when its mean frame rate is under FLOOR.
execute_process(COMMAND ${BENCH} --benchmark_filter=^BM_RenderOnly/ --benchmark_format=json
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "render_bench failed (${rc})")
endif()
string(JSON fps GET "${out}" benchmarks 0 fps_mean)
message(STATUS "render only, 100 frames: ${fps} fps (floor ${FLOOR})")
if(fps LESS FLOOR)
  message(FATAL_ERROR "render only: ${fps} fps is under the floor of ${FLOOR}")
endif()
