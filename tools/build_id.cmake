# Writes OUT with the build id recordings carry: the id of the game's rules, "rules-" and the first
# 16 hex digits of a SHA-256 over every file the game's behaviour follows from (the engine, the
# game's folders, Box2D and the assets), each by its path and content. A desktop build and a browser
# build of the same sources get the same id, so the server verifies a game from either; a change to
# the server, the tests, the tools or the docs keeps it, so recordings stay verifiable across it.
# The build type is not in it: the replay audit found traces identical across -O0 and -O2, gcc and
# clang, and -march=native, and the maths library no longer reaches the game (engine/core/det_math).
# Rewritten only when it changes, so an unchanged tree rebuilds nothing.
set(folders engine app scenes game progress online video third_party/box2d assets)
set(listing "")
foreach(folder ${folders})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SRC} ${SRC}/${folder}/*)
  list(SORT files)
  foreach(f ${files})
    file(SHA256 ${SRC}/${f} digest)
    string(APPEND listing "${f} ${digest}\n")
  endforeach()
endforeach()
string(SHA256 all "${listing}")
if(DEFINED LIST)  # cmake -DSRC=. -DOUT=id.h -DLIST=files.txt -P tools/build_id.cmake shows what counted
  file(WRITE ${LIST} "${listing}")
endif()
string(SUBSTRING "${all}" 0 16 short)
set(text "#define QUILLOW_BUILD_ID \"rules-${short}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
