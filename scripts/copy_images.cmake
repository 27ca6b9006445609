# Copies the pictures that ship with the program into build/images, the program's own
# folder. The site's pictures (uploads, front images) live in the data folder, which the
# server fills from here at its start without replacing a picture that is there.
file(GLOB images ${SRC}/*)
foreach(image ${images})
  file(COPY ${image} DESTINATION ${DEST})
endforeach()
