# Every library the project links, found once so each target only names what it uses.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network Svg SvgWidgets Pdf Multimedia TextToSpeech Charts DBus
  Concurrent Test HttpServer WebEngineWidgets)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
qcoro_enable_coroutines()
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)

pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(SMBCLIENT REQUIRED IMPORTED_TARGET smbclient)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

# cmark-gfm's extensions have no pkg-config file of their own.
find_library(CMARK_GFM_EXTENSIONS_LIB cmark-gfm-extensions REQUIRED)
add_library(tarvo_cmark_gfm INTERFACE)
target_link_libraries(tarvo_cmark_gfm INTERFACE PkgConfig::CMARK_GFM ${CMARK_GFM_EXTENSIONS_LIB})

# OpenCV's DNN module ships no pkg-config file on Debian 12.
find_path(OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_DNN_LIB opencv_dnn REQUIRED)
find_library(OPENCV_CORE_LIB opencv_core REQUIRED)
add_library(tarvo_opencv_dnn_headers INTERFACE)
target_include_directories(tarvo_opencv_dnn_headers SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
add_library(tarvo_opencv_dnn INTERFACE)
target_link_libraries(tarvo_opencv_dnn INTERFACE tarvo_opencv_dnn_headers ${OPENCV_DNN_LIB} ${OPENCV_CORE_LIB})

# A library's headers only, for code that loads the library itself on first use rather
# than have every start map it with all it pulls in. The sanitizer tree links it from the
# start, as it does libsmbclient, and the code's dlopen finds it loaded.
function(tarvo_headers_only name library)
  get_target_property(dirs ${library} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(options ${library} INTERFACE_COMPILE_OPTIONS)
  foreach(property dirs options)
    if(NOT ${property})
      set(${property} "")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dirs}" INTERFACE_COMPILE_OPTIONS "${options}")
  if(TARVO_SANITIZE)
    target_link_libraries(${name} INTERFACE ${library})
  endif()
endfunction()
# librsvg brings cairo, pango, gdk-pixbuf and libxml2; libheif and libavif their codecs
# (libde265, x265; aom, dav1d, rav1e, SVT-AV1).
tarvo_headers_only(tarvo_rsvg_headers PkgConfig::RSVG)
tarvo_headers_only(tarvo_heif_headers PkgConfig::HEIF)
tarvo_headers_only(tarvo_avif_headers PkgConfig::AVIF)

# libsmbclient's headers only: the SMB service loads the library itself on first use, as
# it pulls in some ninety libraries every start would otherwise map and relocate.
add_library(tarvo_smbclient_headers INTERFACE IMPORTED)
set_target_properties(tarvo_smbclient_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${SMBCLIENT_INCLUDE_DIRS}"
  INTERFACE_COMPILE_OPTIONS "${SMBCLIENT_CFLAGS_OTHER}")
# LeakSanitizer's check at exit crashed now and then (a third of the runs of the settings
# tests' shard) in a process that had opened libsmbclient after its start; the sanitizer
# tree links it from the start, as before, and the service's dlopen finds it loaded.
if(TARVO_SANITIZE)
  target_link_libraries(tarvo_smbclient_headers INTERFACE PkgConfig::SMBCLIENT)
endif()
