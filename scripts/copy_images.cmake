# Copies the shipped images into build/images without touching uploads that
# editors have added there since.
file(GLOB images ${SRC}/*)
foreach(image ${images})
  file(COPY ${image} DESTINATION ${DEST})
endforeach()
