# The layering rule: lower layers never include a header of a layer above them.
add_test(NAME layers.includes_point_down
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/layers/check_layers.sh" "${PROJECT_SOURCE_DIR}")
