# After the browser build links: the page and its scripts beside quillow.js, and the game's files
# packed for the page. quillow.data holds what the first frame needs (pictures, fonts, sound
# effects, the sample settings); quillow-music.data holds the music, which the page fetches once
# the game runs. Run as cmake -DSRC=<source> -DOUT=<build> -DPACKAGER=<file_packager.py> -P.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB page_files ${SRC}/web/*.html ${SRC}/web/*.js ${SRC}/web/*.css ${SRC}/web/*.png)
file(COPY ${page_files} ${SRC}/config/settings.sample.json DESTINATION ${OUT})
file(COPY ${SRC}/assets/fonts/LeagueSpartan-Bold.otf ${SRC}/assets/fonts/LICENSE-LeagueSpartan.txt DESTINATION ${OUT}/fonts)  # the page's own texts

# The first package: everything under assets/ but the music.
set(stage ${OUT}/web-stage)
file(REMOVE_RECURSE ${stage})
file(COPY ${SRC}/assets/ DESTINATION ${stage}/assets PATTERN music EXCLUDE)
file(COPY ${SRC}/config/settings.sample.json DESTINATION ${stage}/assets)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PACKAGER} ${OUT}/quillow.data --preload ${stage}/assets@/assets
    --js-output=${OUT}/quillow-data.js
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the game's files failed")
endif()
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PACKAGER} ${OUT}/quillow-music.data
    --preload ${SRC}/assets/audio/music@/assets/audio/music --js-output=${OUT}/quillow-music.js
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the music failed")
endif()
file(REMOVE_RECURSE ${stage})
