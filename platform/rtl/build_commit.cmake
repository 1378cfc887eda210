# Writes OUTPUT, the commit the build is made from as `git describe --always --dirty` gives it in
# SOURCE ("unknown" outside a git tree or without git), and leaves the file untouched when it
# already says so: only what includes it is compiled again when the commit changes.
find_package(Git QUIET)
set(commit unknown)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} describe --always --dirty
    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
    ERROR_QUIET)
  if(NOT failed AND described)
    set(commit ${described})
  endif()
endif()
set(text "#define QXB_BUILD_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} kept)
endif()
if(NOT kept STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
