# Shared build rules: the staged installation tree, programs, plug-ins and tests.
find_package(PkgConfig REQUIRED)

# The staged installation tree; programs run with its bin/ as working directory.
set(QARV_ROOT ${CMAKE_BINARY_DIR}/root CACHE PATH "Staged installation tree")
set(QARV_BIN ${QARV_ROOT}/bin)
set(QARV_TEST_DB_DIR ${CMAKE_BINARY_DIR}/testdb)

function(qarv_stage_tree)
  foreach(sub bin conf language images help datamodel configtemplate softwarelibrary
              httproot/download httproot/upload log tmp run)
    file(MAKE_DIRECTORY ${QARV_ROOT}/${sub})
  endforeach()
  # Default settings are copied once: a staged tree keeps the settings an operator changed.
  file(GLOB conf_files ${CMAKE_SOURCE_DIR}/conf/*)
  foreach(f IN LISTS conf_files)
    get_filename_component(name ${f} NAME)
    if(NOT EXISTS ${QARV_ROOT}/conf/${name})
      file(COPY ${f} DESTINATION ${QARV_ROOT}/conf)
    endif()
  endforeach()
  foreach(sub images help datamodel configtemplate)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${sub})
      file(COPY ${CMAKE_SOURCE_DIR}/${sub}/ DESTINATION ${QARV_ROOT}/${sub})
    endif()
  endforeach()
endfunction()

# qarv_program(name SOURCES ... LIBS ...): a program in the tree's bin/.
function(qarv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${QARV_BIN}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()

# qarv_shared(name SOURCES ... LIBS ...): a shared library in bin/ (modules, plug-ins).
function(qarv_shared name)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PUBLIC ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QARV_BIN}
    PREFIX ""
    BUILD_RPATH "$ORIGIN")
  if(P_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
endfunction()

# qarv_plugin(name SOURCES ... LIBS ...): a plug-in library bin/<name>.so, loaded into the client
# beside the other plug-ins. Its code is compiled with hidden visibility and it exports only its
# C entry points (the extern "C" blocks its sources mark with "#pragma GCC visibility push(default)");
# nothing of the static libraries linked into it is exported, and its own references bind to its
# own definitions. The target `name` is a static library of the same objects, for the client's
# own calls and for tests; linking it builds the plug-in too.
function(qarv_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${P_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${P_LIBS})
  set_target_properties(${name}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)

  add_library(${name}_plugin SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name}_plugin PRIVATE ${P_LIBS})
  target_link_options(${name}_plugin PRIVATE
    -Wl,--exclude-libs,ALL
    -Wl,-Bsymbolic
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map
    # Never unloaded once loaded: Qt keeps pointers into a library that showed forms.
    -Wl,-z,nodelete)
  set_property(TARGET ${name}_plugin APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map)
  set_target_properties(${name}_plugin PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${QARV_BIN}
    PREFIX ""
    BUILD_RPATH "$ORIGIN")

  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PUBLIC ${P_LIBS})
  add_dependencies(${name} ${name}_plugin)
endfunction()

# Test programs are built at QARV_TEST_OPTIMIZE: most of a suite's time is their compile, not their run.
set(QARV_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation flags of the test programs")

# qarv_test(name SOURCES ... LIBS ... [DATABASE] [COST n]): a GoogleTest program under CTest.
# DATABASE: the tests need the private MariaDB test server (fixture "mariadb").
# COST: the tests' ctest COST; long ones start first, so that they do not end a parallel run alone.
# Paths of the tree come from tests/support (testenv.h). A test's time bound: a sanitizer's build runs
# several times slower and sets a larger one.
set(QARV_TEST_TIMEOUT 300 CACHE STRING "seconds a test may take")
function(qarv_test name)
  cmake_parse_arguments(T "DATABASE" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qarv_testsupport GTest::gtest_main GTest::gmock)
  if(QARV_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${QARV_TEST_OPTIMIZE})
    set_target_properties(${name} PROPERTIES QARV_TEST_OPTIMIZE "${QARV_TEST_OPTIMIZE}")
  endif()
  # Stored passwords in tests use a key of the build, never the staged tree's.
  set(props ENVIRONMENT "QARV_KEY_FILE=${CMAKE_BINARY_DIR}/testkey/machine.key" TIMEOUT ${QARV_TEST_TIMEOUT})
  if(T_DATABASE)
    list(APPEND props FIXTURES_REQUIRED mariadb)
  endif()
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# qarv_targets_below(dir out): every target defined in dir and the folders below it.
function(qarv_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qarv_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The target test_programs: what the test suite runs and loads (test programs, the programs and
# libraries they start), without the programs that only draw forms for people (*_screens). The
# sanitizer runs build just this.
function(qarv_test_programs_target)
  qarv_targets_below(${CMAKE_SOURCE_DIR} targets)
  add_custom_target(test_programs)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT t MATCHES "_screens$")
      add_dependencies(test_programs ${t})
    endif()
  endforeach()
endfunction()
