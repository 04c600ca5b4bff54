# Writes a C++ source that holds a text file as a raw string literal, so that a file shipped
# with the sources has no second, hand-kept copy in the code. Run as a build step:
#
#   cmake -DINPUT=<text file> -DTEMPLATE=<source.cpp.in> -DOUTPUT=<source.cpp> -P EmbedText.cmake
#
# The template places @EMBEDDED_TEXT@ inside R"JSON(...)JSON".
foreach(var INPUT TEMPLATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${INPUT}" EMBEDDED_TEXT)
string(FIND "${EMBEDDED_TEXT}" ")JSON\"" delimiter)
if(NOT delimiter EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains )JSON\", which would end the raw string early")
endif()
file(READ "${TEMPLATE}" template)
string(CONFIGURE "${template}" generated @ONLY)
# Written every time the step runs (only when an input changed), so the output is never older
# than its inputs and the step does not run again on the next build.
file(WRITE "${OUTPUT}" "${generated}")
