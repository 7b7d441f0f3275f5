# Turns a text file into a C++ string literal, so a program carries it.
file(READ ${INPUT} text)
set(delimiter "TARVIK_EMBED")
file(WRITE ${OUTPUT} "R\"${delimiter}(${text})${delimiter}\"\n")
