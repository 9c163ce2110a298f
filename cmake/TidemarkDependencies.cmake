# System libraries. Everything comes from Debian packages (tidemark.sh installs them).

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(TD_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)
pkg_check_modules(TD_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(TD_UUID REQUIRED IMPORTED_TARGET uuid)

find_package(SQLite3 REQUIRED)
find_package(Boost 1.74 REQUIRED)

find_path(TD_LAME_INCLUDE_DIR lame/lame.h REQUIRED)
find_library(TD_LAME_LIBRARY mp3lame REQUIRED)
add_library(td_lame INTERFACE)
target_include_directories(td_lame INTERFACE "${TD_LAME_INCLUDE_DIR}")
target_link_libraries(td_lame INTERFACE "${TD_LAME_LIBRARY}")
