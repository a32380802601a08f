# One layout per type: no class, struct, union or enum of our sources is defined one way in
# one translation unit and another way in another unit of the same executable (a fault the
# linker does not see). Read from the debug information of every executable of the build:
# the programs that ship and the tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VT_LIBDW REQUIRED IMPORTED_TARGET libdw)

find_package(Threads REQUIRED)

# The checker is a build tool, not part of the program: it is built optimised and without the
# sanitizers whatever the preset, since under them it spent ten times as long walking the debug
# information of every test program as it does without. Its test below still shows it finds a
# clash.
add_executable(vt_odr_check odr/odr_check.cpp)
target_compile_options(vt_odr_check PRIVATE -O2 -Wall -Wextra -Wpedantic -Wshadow)
target_link_libraries(vt_odr_check PRIVATE PkgConfig::VT_LIBDW Threads::Threads)

# The executables of `dir` and of the folders below it, as generator expressions.
function(vt_odr_executables dir out)
  set(found "")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target MATCHES "^vt_odr_")
      list(APPEND found "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vt_odr_executables("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Registered once every folder has declared its targets.
function(vt_odr_add_test)
  vt_odr_executables("${PROJECT_SOURCE_DIR}" executables)
  add_test(NAME odr.one_layout_per_type COMMAND vt_odr_check ${executables})
  # It reads the debug information of every executable, some 90 of them under the sanitizers,
  # on every processor it may use. The limit only stops a hung run.
  set_tests_properties(odr.one_layout_per_type PROPERTIES TIMEOUT 1800)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL vt_odr_add_test)

# The check itself must see a clash: two units that define one class two ways.
add_executable(vt_odr_fixture odr/testdata/clash_a.cpp odr/testdata/clash_b.cpp)
target_compile_options(vt_odr_fixture PRIVATE -g)
# The two units must stay two units: merged into one, the clash is a compile error and the check
# has nothing to find.
set_target_properties(vt_odr_fixture PROPERTIES UNITY_BUILD OFF)
add_test(NAME odr.check_finds_a_clash COMMAND vt_odr_check $<TARGET_FILE:vt_odr_fixture>)
set_tests_properties(odr.check_finds_a_clash PROPERTIES
  PASS_REGULAR_EXPRESSION "2 layouts of vt::odr_fixture::Clash\n.*2 layouts of vt::odr_fixture::Mode\n.*2 type\\(s\\) defined differently")
