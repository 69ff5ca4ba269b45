# Sources are gathered by folder, so adding a file never means editing a CMake list.
function(tarvo_collect_sources out_var)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.hpp" "${dir}/*.qrc")
    list(APPEND files ${found})
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# Qt's big headers are parsed once per target instead of once per file. WIDGETS adds
# the widget, painting and coroutine headers most files of the app and the tests include
# (on a sample of unity batches under the sanitizers: a quarter less CPU for the app's,
# an eighth for the tests', which also take gtest and QtTest as HEADERS).
function(tarvo_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WIDGETS" "" "HEADERS")
  set(headers
    <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QVariantMap> <QtCore/QObject> <QtCore/QPointer> <QtCore/QHash>
    <QtCore/QList> <memory> <optional> <functional> <vector> <string>)
  if(arg_WIDGETS)
    list(APPEND headers <algorithm> <cmath> <QtCore/QTimer> <QtGui/QImage> <QtGui/QPainter>
      <QtGui/QPainterPath> <QtGui/QMouseEvent> <QtWidgets/QWidget> <QtWidgets/QVBoxLayout>
      <QtWidgets/QHBoxLayout> <QtWidgets/QLabel> <QtWidgets/QPushButton> <QtWidgets/QToolButton>
      <QtWidgets/QScrollArea> <qcoro/qcorotask.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers} ${arg_HEADERS})
endfunction()

# A unity build (-DCMAKE_UNITY_BUILD=ON) compiles up to TARVO_UNITY_BATCH files of one
# folder as one translation unit, so the headers they share are parsed and their
# templates instantiated once. Files of a batch share one scope: a file whose file-local
# names clash with a neighbour's is listed in cmake/unity_skip.cmake and compiled alone.
# Batches are made per folder, so marking a file reshuffles only that folder's batches.
# The test executables are batched the same way, one test folder each. Sixteen files a
# batch cost about a tenth less CPU than eight (each batch instantiates the same Qt and
# test templates again); only CI builds unity trees, so a bigger batch costs no edit.
set(TARVO_UNITY_BATCH 16 CACHE STRING "Files of one folder compiled together in a unity build")
include(${CMAKE_CURRENT_LIST_DIR}/unity_skip.cmake)
set(TARVO_UNITY ${CMAKE_UNITY_BUILD})
# Paths are taken from the repository's root, also for the fuzz project in fuzz/.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH TARVO_ROOT)
set(CMAKE_UNITY_BUILD OFF)
function(tarvo_unity target)
  if(NOT TARVO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Batched files are not the compiler's main file, so a type from a file-local
  # namespace inside a coroutine frame draws a warning that means nothing here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH rel ${TARVO_ROOT} ${path})
    if(rel IN_LIST TARVO_UNITY_SKIP)
      continue()
    endif()
    # Batches by the top three levels of the path (reader_core/src/layout, app/service),
    # so small sibling folders share batches.
    get_filename_component(folder ${rel} DIRECTORY)
    string(REPLACE "/" ";" parts "${folder}")
    list(SUBLIST parts 0 3 parts)
    string(JOIN "_" folder ${parts})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT DEFINED count_${folder})
      set(count_${folder} 0)
    endif()
    math(EXPR batch "${count_${folder}} / ${TARVO_UNITY_BATCH}")
    math(EXPR count_${folder} "${count_${folder}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${folder}_${batch}")
  endforeach()
endfunction()
