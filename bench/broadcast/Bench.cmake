# Sending to a streaming server through the plug-in in the host: run by bench/broadcast/run.sh.
add_executable(tessivo_broadcast_bench ${CMAKE_CURRENT_LIST_DIR}/BroadcastBench.cpp)
tessivo_use_plugin_code(tessivo_broadcast_bench)
target_include_directories(tessivo_broadcast_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tessivo_broadcast_bench PRIVATE tessivo_cli tessivo_testkit_icecast tessivo_warnings)
add_dependencies(tessivo_broadcast_bench Tessivo_VST3 tessivo-host)
