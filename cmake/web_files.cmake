# After the browser build links: the page and its scripts beside quillow.js, and the game's files
# packed for the page. quillow.data holds what the first frame needs: pictures, fonts, the sample
# settings and, for each sound, a stand-in with the real file's headers only (its length is known
# from the start; engine/audio/arriving.h). The real sounds sit in audio/, listed in
# quillow-sounds.js: the page fetches them once the game shows, effects first.
# Run as cmake -DSRC=<source> -DOUT=<build> -DPACKAGER=<file_packager.py> -P.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB page_files ${SRC}/web/*.html ${SRC}/web/*.js ${SRC}/web/*.css)
file(COPY ${page_files} ${SRC}/config/settings.sample.json DESTINATION ${OUT})
file(COPY ${SRC}/assets/fonts/LeagueSpartan-Bold.otf ${SRC}/assets/fonts/LICENSE-LeagueSpartan.txt
  DESTINATION ${OUT}/fonts)  # the page's own texts

set(stage ${OUT}/web-stage)
file(REMOVE_RECURSE ${stage} ${OUT}/audio)
file(COPY ${SRC}/assets/ DESTINATION ${stage}/assets PATTERN audio EXCLUDE)
file(COPY ${SRC}/config/settings.sample.json DESTINATION ${stage}/assets)
file(COPY ${SRC}/assets/audio/ DESTINATION ${OUT}/audio)
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c [=[
import json, os, sys
src, stage, out = sys.argv[1:4]
names = []
for base, _, files in os.walk(src):
    for f in files:
        names.append(os.path.relpath(os.path.join(base, f), src))
# Effects before music: they are short, and the first tap may want one.
names.sort(key=lambda n: (n.startswith("music/"), n))
for n in names:
    os.makedirs(os.path.dirname(os.path.join(stage, n)), exist_ok=True)
    with open(os.path.join(src, n), "rb") as i, open(os.path.join(stage, n), "wb") as o:
        o.write(i.read(4096))  # a WAV's chunks, an MP3's first frame with its encoder tag
with open(os.path.join(out, "quillow-sounds.js"), "w") as o:
    o.write("window.quillowSounds = " + json.dumps(names) + ";\n")
]=] ${SRC}/assets/audio ${stage}/assets/audio ${OUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "making the sounds' stand-ins failed")
endif()
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PACKAGER} ${OUT}/quillow.data --preload ${stage}/assets@/assets
    --js-output=${OUT}/quillow-data.js
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the game's files failed")
endif()
file(REMOVE_RECURSE ${stage} ${OUT}/quillow-music.data ${OUT}/quillow-music.js)
