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

# moru_add_tests(NAME DEPS ... [TRANSPORT file.cpp ...]): one test executable
# moru_NAME_tests from every .cpp in the calling folder, registered with CTest
# test by test. TRANSPORT files are left out when MORU_BUILD_TRANSPORT is off.
# A cross build registers each executable as one test: every start under the
# emulator costs time, and discovery would need it at build time.
function(moru_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;TRANSPORT" ${ARGN})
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
    MORU_SHARED_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
