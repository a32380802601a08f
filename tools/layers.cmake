# The layering rule: lower layers never include a header of a layer above them, and the modules
# of desktop/sync include only from the levels below them.
add_test(NAME layers.includes_point_down
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/layers/check_layers.sh" "${PROJECT_SOURCE_DIR}")

# The check itself, on small trees whose one include points down, up, or beside.
add_test(NAME layers.check_refuses_upward_includes
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/layers/check_layers_test.sh"
          "${CMAKE_CURRENT_SOURCE_DIR}/layers/check_layers.sh")
