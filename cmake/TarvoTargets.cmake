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

# Qt's big headers are parsed once per target instead of once per file.
function(tarvo_precompile target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QVariantMap> <QtCore/QObject> <QtCore/QPointer> <QtCore/QHash>
    <QtCore/QList> <memory> <optional> <functional> <vector> <string>)
endfunction()
