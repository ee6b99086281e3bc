# The browser build (emcmake, from tools/web.sh): the libraries come from QUILLOW_WEB_PREFIX, where
# the script built SDL2, SDL2_image, SDL2_mixer, SDL2_ttf and FreeType for WebAssembly. They are
# linked by their paths: emcc reads -lSDL2_mixer and the like as requests for its own ports, which
# it would download. nlohmann-json is header-only: its headers are the system's, copied to the
# prefix so that no other system header comes along.
set(QUILLOW_WEB_PREFIX "" CACHE PATH "Where tools/web.sh built the libraries for the web")
if(NOT EXISTS "${QUILLOW_WEB_PREFIX}/lib/libSDL2.a")
  message(FATAL_ERROR "no libraries for the web in '${QUILLOW_WEB_PREFIX}': build with tools/web.sh")
endif()
set(_web_lib ${QUILLOW_WEB_PREFIX}/lib)
set(_web_inc ${QUILLOW_WEB_PREFIX}/include)

add_library(SDL2::SDL2 INTERFACE IMPORTED)
set_target_properties(SDL2::SDL2 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_web_inc};${_web_inc}/SDL2"
  INTERFACE_LINK_LIBRARIES "${_web_lib}/libSDL2.a")
add_library(SDL2_ttf::SDL2_ttf INTERFACE IMPORTED)
set_target_properties(SDL2_ttf::SDL2_ttf PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_web_inc}/SDL2"
  INTERFACE_LINK_LIBRARIES "${_web_lib}/libSDL2_ttf.a;${_web_lib}/libfreetype.a;SDL2::SDL2")
add_library(SDL2_image::SDL2_image INTERFACE IMPORTED)
set_target_properties(SDL2_image::SDL2_image PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_web_inc}/SDL2"
  INTERFACE_LINK_LIBRARIES "${_web_lib}/libSDL2_image.a;SDL2::SDL2")
add_library(SDL2_mixer::SDL2_mixer INTERFACE IMPORTED)
set_target_properties(SDL2_mixer::SDL2_mixer PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_web_inc}/SDL2"
  INTERFACE_LINK_LIBRARIES "${_web_lib}/libSDL2_mixer.a;SDL2::SDL2")

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/web-include)
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/web-include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/web-include")
add_library(Threads::Threads INTERFACE IMPORTED)  # one thread on the web

# The game catches the exceptions of bad input (a damaged recording, a server's garbled answer);
# emcc would otherwise turn every throw into an abort of the whole page. Catching costs every call
# that might throw a detour through JavaScript, so only the files that catch are built for it
# (a throw passes through the others to them): a new try block elsewhere must be added here.
set(QUILLOW_WEB_CATCHING_SOURCES ${CMAKE_SOURCE_DIR}/app/recording.cpp ${CMAKE_SOURCE_DIR}/online/mod_halvern.cpp)
set_source_files_properties(${QUILLOW_WEB_CATCHING_SOURCES} PROPERTIES COMPILE_OPTIONS -fexceptions)
add_link_options(-sDISABLE_EXCEPTION_CATCHING=0)

# The engine's web platform replaces these desktop files (engine/*/web_*.cpp are the web's own).
set(QUILLOW_DESKTOP_ONLY_SOURCES
  engine/core/shared_library.cpp  # the libraries are linked in; web_shared_library.cpp names them
  engine/net/http.cpp             # libcurl: the browser's fetch instead (fetch_http.cpp)
  engine/net/connectivity.cpp     # a socket on a thread: a fetch instead (web_connectivity.cpp)
  engine/storage/folder_sync.cpp  # fsync: IndexedDB instead (web_folder_sync.cpp)
  engine/platform/desktop_loop.cpp
  engine/platform/turn_loop.cpp   # blocking turns: the animation frames instead (web_turn_loop.cpp)
  engine/platform/device_location.cpp
  engine/audio/arriving.cpp
  engine/display/gpu_devices.cpp
  engine/display/window_show.cpp)

# The game binary as the page loads it: quillow.js and quillow.wasm, with the game's files in
# quillow.data and the sounds beside them (cmake/web_files.cmake).
set(QUILLOW_WEB_SITE ${CMAKE_BINARY_DIR} CACHE PATH "Where the page and its files go (served as they are)")
function(quillow_web_executable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUILLOW_WEB_SITE})
  # SDL's audio calls these JS helpers without asking for them (in a file: their names start with $,
  # which the shell would expand).
  file(WRITE ${CMAKE_BINARY_DIR}/web-library-funcs.json "[\"$autoResumeAudioContext\", \"$dynCall\"]")
  set_target_properties(${target} PROPERTIES SUFFIX ".js")
  target_link_options(${target} PRIVATE
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB
    -sMODULARIZE=0 -sEXIT_RUNTIME=0 -sENVIRONMENT=web -sMIN_WEBGL_VERSION=1
    "-sEXPORTED_RUNTIME_METHODS=[\"FS\",\"IDBFS\",\"FS_createPath\",\"FS_createDataFile\",\"FS_createPreloadedFile\",\"addRunDependency\",\"removeRunDependency\",\"ccall\",\"ENV\"]"
    "-sEXPORTED_FUNCTIONS=[\"_main\",\"_malloc\",\"_free\",\"_quillow_back_key\",\"_quillow_sound_arrived\",\"_quillow_page_covered\"]"
    -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_BINARY_DIR}/web-library-funcs.json
    -lidbfs.js)
  # The page and its files beside the game, made again on every build (a second or so).
  add_custom_target(quillow_web_files ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${QUILLOW_WEB_SITE}
      -DPACKAGER=${EMSCRIPTEN_ROOT_PATH}/tools/file_packager.py -P ${CMAKE_SOURCE_DIR}/cmake/web_files.cmake
    VERBATIM)
  add_dependencies(quillow_web_files ${target})
endfunction()

# Box2D's flags are Debian's, less what a page has no use for: debug info and the stack protector
# (the web's libc has no guard for it). The same -O2 steps the same physics.
function(quillow_web_box2d)
  get_target_property(options box2d COMPILE_OPTIONS)
  list(REMOVE_ITEM options -g -fstack-protector-strong -Wno-class-memaccess)
  set_target_properties(box2d PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()
