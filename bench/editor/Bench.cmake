# The editor's drawing costs against the 33 ms frame of its 30 Hz repaint.
# Included from bench/CMakeLists.txt, so paths are relative to bench/.

tessivo_add_benchmark(tessivo_editor_bench editor/EditorBench.cpp)
target_link_libraries(tessivo_editor_bench PRIVATE tessivo_phonelink tessivo_testkit_plugin)
