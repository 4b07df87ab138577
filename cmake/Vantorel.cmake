# Shared compile settings and the helpers every folder uses.

add_library(vantorel_options INTERFACE)
target_compile_features(vantorel_options INTERFACE cxx_std_20)
target_compile_options(vantorel_options INTERFACE -Wall -Wextra -Wpedantic)
if(VANTOREL_WERROR)
  target_compile_options(vantorel_options INTERFACE -Werror)
endif()
target_include_directories(vantorel_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(vantorel_options INTERFACE
  VANTOREL_VERSION="${PROJECT_VERSION}"
  VANTOREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(VANTOREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTOREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTOREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTOREL_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(VANTOREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vantorel_library(NAME SOURCES files... [DEPS targets...] [MOC])
# A library with no sources yet is an INTERFACE target, so that the tree configures at
# every step while the layers are being filled. MOC runs Qt's meta-object compiler on it.
function(vantorel_library name)
  cmake_parse_arguments(ARG "MOC" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC vantorel_options ${ARG_DEPS})
    if(ARG_MOC)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE vantorel_options ${ARG_DEPS})
  endif()
endfunction()

# vantorel_folder_library(NAME [PATTERN glob] [DEPS targets...] [MOC]): every matching .cpp
# in the current folder.
function(vantorel_folder_library name)
  cmake_parse_arguments(ARG "MOC" "PATTERN" "DEPS" ${ARGN})
  if(NOT ARG_PATTERN)
    set(ARG_PATTERN "*.cpp")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PATTERN})
  set(moc)
  if(ARG_MOC)
    set(moc MOC)
  endif()
  vantorel_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} ${moc})
endfunction()

# vantorel_folder_tests(DEPS targets...): one test program per
# *_test.cpp in the current folder. A file named *_concurrency_test.cpp gets the label
# "concurrency" (run again under the thread sanitizer). A file that defines main() links
# gmock without its main.
function(vantorel_folder_tests)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target "${folder}_${base}")
    add_executable(${target} ${src})
    file(STRINGS ${src} has_main REGEX "^int main\\(")
    if(has_main)
      target_link_libraries(${target} PRIVATE vantorel_testsupport ${ARG_DEPS} GTest::gmock)
    else()
      target_link_libraries(${target} PRIVATE vantorel_testsupport ${ARG_DEPS} GTest::gmock_main)
    endif()
    # One label per test: a list does not survive test discovery.
    set(labels ${folder})
    if(base MATCHES "_concurrency_test$")
      set(labels concurrency)
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      PROPERTIES LABELS "${labels}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
