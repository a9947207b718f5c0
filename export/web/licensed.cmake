# Puts three.js's licence before its bundle as a comment, so that every page
# that inlines the bundle carries the MIT notice with it.
#   cmake -DLICENSE=FILE -DBUNDLE=FILE -DOUT=FILE -P licensed.cmake
file(READ ${LICENSE} license)
file(READ ${BUNDLE} bundle)
file(WRITE ${OUT} "/*! three.js, the parts the page uses (bundled by the build)\n\n${license}*/\n${bundle}")
