# Shared settings for every target of the project.

function(quilo_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-fcoroutines>)
  target_compile_definitions(${target} PRIVATE
    QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
endfunction()

# One precompiled header of Qt Core for every library: QuiloCore builds it,
# the others reuse it (same flags), so it is compiled and loaded once. A library
# built without QuiloCore (the fuzz build's) passes OWN and builds its own.
function(quilo_qt_pch target)
  cmake_parse_arguments(ARG "OWN" "" "" ${ARGN})
  if(target STREQUAL "QuiloCore" OR ARG_OWN)
    target_precompile_headers(${target} PRIVATE
      <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
      <QtCore/QHash> <QtCore/QVariant> <QtCore/QPointer> <QtCore/QTimer>
      <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonDocument>
      <expected> <functional> <memory> <optional> <string> <vector> <chrono>)
  else()
    target_precompile_headers(${target} REUSE_FROM QuiloCore)
  endif()
endfunction()

# A library made of every source below `dir`, minus the given sub-folders.
# New files are picked up at the next build (CONFIGURE_DEPENDS).
function(quilo_glob_sources out dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h ${dir}/*.c ${dir}/*.qrc)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library of the logic over the globbed sources; an empty one still
# builds. It links no Qt Widgets, and Qt's include folder would still let
# `<QtWidgets/QWidget>` compile: cmake/no-widgets/ stops that form.
function(quilo_add_library target dir)
  quilo_glob_sources(srcs ${dir} ${ARGN})
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_stub.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Keeps the library buildable while it has no sources of its own.\n")
  endif()
  add_library(${target} STATIC ${srcs} ${stub})
  quilo_autogen_follows_sources(${target} "${srcs}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/no-widgets)
  quilo_target_defaults(${target})
endfunction()

# Automoc does not notice files that a re-glob adds (its stamp depends on them
# only order-wise), so when the list of sources changes, drop its stamp.
function(quilo_autogen_follows_sources target sources)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(REPLACE ";" "\n" content "${sources}")
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL "${content}\n")
    file(WRITE ${list_file} "${content}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()
