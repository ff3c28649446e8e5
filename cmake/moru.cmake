# moru_precompile(TARGET GROUP): TARGET compiles with the precompiled outside
# headers of GROUP: `core` (the libraries), `gui` (the window's library),
# `tests` and `gui_tests`. Each group's header is built once, by a target of
# its own that links only the libraries whose definitions those headers read;
# GCC takes a precompiled header only where every definition it was built with
# is the same, so the users may add their own definitions but no group may
# mix compile flags (Qt's position-independent code is why the window has
# groups of its own). Every user needs those libraries among its own.
function(moru_precompile target group)
  if(NOT MORU_PRECOMPILED_HEADERS)
    return()
  endif()
  set(owner moru_pch_${group})
  if(NOT TARGET ${owner})
    set(headers <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map>
        <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <thread>
        <vector> <fmt/format.h> <nlohmann/json.hpp>)
    set(libs fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
    if(group MATCHES "tests$")
      list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
      list(APPEND libs GTest::gtest GTest::gmock)
      if(MORU_BUILD_TRANSPORT)
        list(APPEND headers <httplib.h>)
        list(APPEND libs PkgConfig::HTTPLIB)
      endif()
    endif()
    if(group MATCHES "^gui")
      list(APPEND headers <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPointer>
           <QPushButton> <QTableWidget> <QVBoxLayout> <QWidget>)
      # The window's library links Qt Network (the single-instance channel),
      # whose definition every user then compiles with.
      list(APPEND libs Qt6::Widgets Qt6::Network)
      if(group STREQUAL "gui_tests")
        list(APPEND headers <QTest>)
        list(APPEND libs Qt6::Test)
      endif()
    endif()
    set(source "${PROJECT_BINARY_DIR}/${owner}.cpp")
    if(NOT EXISTS "${source}")
      file(WRITE "${source}" "// Builds the precompiled headers of the group ${group}.\n")
    endif()
    add_library(${owner} OBJECT "${source}")
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${owner} PRIVATE ${libs})
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# moru_add_module(NAME [PCH group] DEPS ...): static library moru_NAME from
# every .cpp in the calling folder, with the precompiled headers of the group
# (default `core`); an interface library while the folder has no sources yet.
function(moru_add_module name)
  cmake_parse_arguments(ARG "" "PCH" "DEPS" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH core)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  set(target moru_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    moru_precompile(${target} ${ARG_PCH})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# moru_add_tests(NAME [PCH group] DEPS ... [TRANSPORT file.cpp ...] [CONCURRENCY file.cpp ...]
#                [SEPARATE file.cpp ...]):
# one test executable moru_NAME_tests from every .cpp in the calling folder
# (precompiled headers of the group, default `tests`),
# registered with CTest test by test. TRANSPORT files are left out when
# MORU_BUILD_TRANSPORT is off. The suites of the CONCURRENCY files (those that
# start threads), and every suite named *Concurrency*, get the CTest label
# `concurrency`, which is what runs under ThreadSanitizer; with
# MORU_CONCURRENCY_TESTS_ONLY only those files and the helpers beside them
# (files without tests) are built, and a folder with none builds nothing.
# A cross build registers each executable as one test: every start under the
# emulator costs time, and discovery would need it at build time.
# SEPARATE files are compiled on their own in a unity build (MORU_UNITY): their
# file-local helpers share names with a neighbour's.
function(moru_add_tests name)
  cmake_parse_arguments(ARG "" "PCH" "DEPS;TRANSPORT;CONCURRENCY;SEPARATE" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH tests)
  endif()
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
  if(MORU_CONCURRENCY_TESTS_ONLY)
    # Keep the files that hold a concurrency suite and the helpers (no tests).
    set(kept "")
    set(with_tests OFF)
    foreach(path ${sources})
      get_filename_component(file "${path}" NAME)
      file(STRINGS "${path}" tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      file(STRINGS "${path}" threaded
        REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\([A-Za-z0-9_]*Concurrency")
      if(file IN_LIST ARG_CONCURRENCY OR threaded)
        set(with_tests ON)
        list(APPEND kept "${path}")
      elseif(NOT tests)
        list(APPEND kept "${path}")
      endif()
    endforeach()
    if(NOT with_tests)
      return()
    endif()
    set(sources ${kept})
  endif()
  add_executable(${target} ${sources})
  foreach(file ${ARG_SEPARATE})
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/${file}" PROPERTIES
      SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    MORU_SHARED_FIXTURES="${MORU_FIXTURES_DIR}")
  moru_precompile(${target} ${ARG_PCH})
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
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/update/update_version.hpp" moru_version_line
     REGEX "APP_VERSION = \"")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/../src/update/update_version.hpp")
string(REGEX REPLACE ".*APP_VERSION = \"([^\"]*)\".*" "\\1" MORU_VERSION "${moru_version_line}")
function(moru_program target)
  target_compile_definitions(${target} PRIVATE MORU_VERSION="${MORU_VERSION}")
endfunction()

# moru_windows_resources(TARGET DESCRIPTION [RUNTIME]): on Windows, gives an
# executable the icon, the manifest and a version block with the program's own
# version. RUNTIME: the program loads its DLLs from the runtime folder.
function(moru_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/update/update_version.hpp line REGEX "APP_VERSION = \"")
  string(REGEX MATCH "\"([0-9.]+)\"" _ "${line}")
  set(MORU_RC_VERSION ${CMAKE_MATCH_1})
  string(REPLACE "." "," commas "${MORU_RC_VERSION}")
  string(REGEX MATCHALL "," parts "${commas}")
  list(LENGTH parts n)
  while(n LESS 3)
    string(APPEND commas ",0")
    math(EXPR n "${n} + 1")
  endwhile()
  set(MORU_RC_VERSION_COMMAS ${commas})
  set(MORU_RC_DIR ${PROJECT_SOURCE_DIR}/cmake/windows)
  set(MORU_RC_NAME ${target})
  set(MORU_RC_DESCRIPTION "${description}")
  set(MORU_RC_PRODUCT "모루새초단타")
  # A packaged window program finds its DLLs in _internal beside it: the
  # folder is a private assembly (scripts/package writes its manifest).
  set(MORU_RC_RUNTIME_DEPENDENCY "")
  if(MORU_PACKAGED_BUILD AND ARGN STREQUAL "RUNTIME")
    set(MORU_RC_RUNTIME_DEPENDENCY [=[  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="_internal" version="1.0.0.0" processorArchitecture="amd64"/>
    </dependentAssembly>
  </dependency>
]=])
  endif()
  set(MORU_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${MORU_RC_DIR}/moru.manifest.in ${MORU_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${MORU_RC_DIR}/moru.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
