# moru_add_module(NAME DEPS ...): static library moru_NAME from every .cpp in
# the calling folder; an interface library while the folder has no sources yet.
function(moru_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  set(target moru_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# moru_add_tests(NAME DEPS ... [TRANSPORT file.cpp ...] [CONCURRENCY file.cpp ...]):
# one test executable moru_NAME_tests from every .cpp in the calling folder,
# registered with CTest test by test. TRANSPORT files are left out when
# MORU_BUILD_TRANSPORT is off. The suites of the CONCURRENCY files (those that
# start threads), and every suite named *Concurrency*, get the CTest label
# `concurrency`, which is what runs under ThreadSanitizer.
# A cross build registers each executable as one test: every start under the
# emulator costs time, and discovery would need it at build time.
function(moru_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;TRANSPORT;CONCURRENCY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT MORU_BUILD_TRANSPORT)
    foreach(file ${ARG_TRANSPORT})
      list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  set(target moru_${name}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    MORU_SHARED_FIXTURES="${MORU_FIXTURES_DIR}")
  set(suites "")
  foreach(file ${ARG_CONCURRENCY})
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "moru_add_tests(${name}): no CONCURRENCY file ${file}")
    endif()
    if(NOT path IN_LIST sources)
      continue()
    endif()
    file(STRINGS "${path}" lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    foreach(line ${lines})
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    if(suites)
      set_tests_properties(${target} PROPERTIES LABELS concurrency)
    endif()
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The tests are only known once the executable has run, so the labels are
  # set by a script that CTest reads after the discovered list.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(CONFIGURE OUTPUT "${label_script}" @ONLY CONTENT [=[
set(concurrency_suites "@suites@")
foreach(test IN LISTS @target@_TESTS)
  string(REGEX REPLACE "^([^/]*/)?([^.]+)\\..*" "\\2" suite "${test}")
  list(FIND concurrency_suites "${suite}" listed)  # CTest scripts know no IN_LIST
  if(listed GREATER -1 OR suite MATCHES "Concurrency")
    set_tests_properties("${test}" PROPERTIES LABELS concurrency)
  endif()
endforeach()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# moru_program(TARGET): a program of the release. It knows the release version
# (APP_VERSION, read from its one place) as MORU_VERSION for --version.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/app/update_version.hpp" moru_version_line
     REGEX "APP_VERSION = \"")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/../src/app/update_version.hpp")
string(REGEX REPLACE ".*APP_VERSION = \"([^\"]*)\".*" "\\1" MORU_VERSION "${moru_version_line}")
function(moru_program target)
  target_compile_definitions(${target} PRIVATE MORU_VERSION="${MORU_VERSION}")
endfunction()
