include(${CMAKE_SOURCE_DIR}/tools/phone/Sources.cmake)

tessivo_add_benchmark(tessivo_streaming_bench streaming/StreamingBench.cpp ${TESSIVO_PHONE_SOURCES})
target_include_directories(tessivo_streaming_bench PRIVATE ${CMAKE_SOURCE_DIR})
